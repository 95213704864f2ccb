// Welding the vertices of the plate package: the model part's re-serialisation, the copied
// package, what is left alone, and the wrapper handing the copy to the core.

#include "PackageWeld.h"

#include "ModelWelder.h"
#include "PackageFixture.h"
#include "WrapperRun.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>

namespace quenlo::test {
namespace {

// Writes a point as three numbers with five decimals, as the model part does, so two points count
// as equal here exactly when their written coordinates do: 1.000001 and 1.0 both give "1.00000". A
// negative zero would give "-0.00000" and stay apart from "0.00000".
std::string coordinatesText(const Point& p)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.5f %.5f %.5f", p[0], p[1], p[2]);
    return text;
}

// The expected welded mesh, by the plain definition: one vertex per distinct coordinate text,
// in order of first occurrence.
IndexedMesh weldedByText(const IndexedMesh& mesh)
{
    IndexedMesh welded;
    // Maps a coordinate text to the index its first vertex got in the welded mesh.
    std::map<std::string, std::uint32_t> seen;
    // Holds the new index for each old one, in the order of the input vertices.
    std::vector<std::uint32_t> remap;
    for (const Point& p : mesh.vertices) {
        // The index offered is the size before the push below, so it is right for a new text. For
        // a known text emplace changes nothing and returns the earlier entry, so at->second is
        // valid in both cases. Points A, B, A give remap 0, 1, 0.
        const auto [at, added] = seen.emplace(coordinatesText(p), static_cast<std::uint32_t>(welded.vertices.size()));
        if (added)
            welded.vertices.push_back(p);
        remap.push_back(at->second);
    }
    // Triangles keep their number and order, and one whose corners fall together is kept too. The
    // lookups are unchecked, so each index must be below the mesh's vertex count.
    for (const auto& t : mesh.triangles)
        welded.triangles.push_back({remap[t[0]], remap[t[1]], remap[t[2]]});
    return welded;
}

// The whole text through one welder, in one piece or one byte at a time.
std::string welded(std::string_view input, bool bytewise, bool* wellFormed = nullptr)
{
    ModelWelder welder;
    std::string output;
    // Once a call fails, the short-circuit in the lines below keeps ok false and makes no further
    // call, so the output stays as it was at the failure.
    bool ok = true;
    if (bytewise) {
        // The view points at the loop's own copy of the byte, which lasts for one round, so the
        // welder has to copy whatever it needs of an unfinished token.
        for (char c : input)
            ok = ok && welder.parse(std::string_view(&c, 1), false, output);
        // No byte is marked as the last one, so the end of the document is announced by an empty
        // final piece. An element left open can be noticed here at the latest.
        ok = ok && welder.parse({}, true, output);
    } else {
        ok = welder.parse(input, true, output);
    }
    if (wellFormed != nullptr)
        *wellFormed = ok;
    return output;
}

// One row of the table below: the expected text is compared byte for byte, so it also fixes which
// white space, quotes and references survive.
struct ModelCase {
    const char* label;
    std::string input;
    std::string expected;
};

TEST(ModelWelder, reSerialisesThePartWithEveryMeshWelded)
{
    // In the first row the four vertices get the new indices 0, 1, 0 and 2, because "1.0" and
    // "1.00000" are different texts although they are the same number; triangle 2, 1, 3 therefore
    // becomes 0, 1, 2. The line break before the first vertex stays and the white space between
    // vertices goes. In the row on escaping, "&lt;1" and "&#60;1" weld, since texts are compared
    // after references are resolved.
    const std::vector<ModelCase> cases = {
        {"vertices welded by text, triangles remapped, the text before the first vertex kept",
         "<mesh><vertices>\n<vertex x=\"1.00000\" y=\"2.00000\" z=\"0.00000\"/>\n"
         "<vertex x=\"3.00000\" y=\"2.00000\" z=\"0.00000\"/> <vertex x=\"1.00000\" y=\"2.00000\" "
         "z=\"0.00000\"/>"
         "<vertex x=\"1.0\" y=\"2.00000\" z=\"0.00000\"/></vertices>"
         "<triangles><triangle v1=\"2\" v2=\"1\" v3=\"3\"/></triangles></mesh>",
         "<mesh><vertices>\n<vertex x=\"1.00000\" y=\"2.00000\" z=\"0.00000\"/>"
         "<vertex x=\"3.00000\" y=\"2.00000\" z=\"0.00000\"/><vertex x=\"1.0\" y=\"2.00000\" z=\"0.00000\"/>"
         "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh>"},
        {"each mesh welds on its own",
         "<r><mesh><vertices><vertex x=\"1\" y=\"1\" z=\"1\"/><vertex x=\"1\" y=\"1\" z=\"1\"/></vertices>"
         "<triangles><triangle v1=\"1\" v2=\"0\" v3=\"1\"/></triangles></mesh>"
         "<mesh><vertices><vertex x=\"2\" y=\"2\" z=\"2\"/><vertex x=\"1\" y=\"1\" z=\"1\"/>"
         "<vertex x=\"1\" y=\"1\" z=\"1\"/></vertices>"
         "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></r>",
         "<r><mesh><vertices><vertex x=\"1\" y=\"1\" z=\"1\"/></vertices>"
         "<triangles><triangle v1=\"0\" v2=\"0\" v3=\"0\"/></triangles></mesh>"
         "<mesh><vertices><vertex x=\"2\" y=\"2\" z=\"2\"/><vertex x=\"1\" y=\"1\" z=\"1\"/></vertices>"
         "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"1\"/></triangles></mesh></r>"},
        {"indices past the vertex count or not decimal are left as they are; other attributes kept",
         "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices>"
         "<triangles><triangle v1=\"1\" v2=\"2\" v3=\"-1\" pid=\"1\" p1=\"1\"/>"
         "<triangle v1=\" 1\" v2=\"+1\" v3=\"99999999999\"/></triangles></mesh>",
         "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices>"
         "<triangles><triangle v1=\"0\" v2=\"2\" v3=\"-1\" pid=\"1\" p1=\"1\"/>"
         "<triangle v1=\" 1\" v2=\"+1\" v3=\"99999999999\"/></triangles></mesh>"},
        {"escaping in text and attributes, references come back as references",
         "<model a=\"&quot;A&amp;B&quot; &lt;c&gt; &#10;&#9;&#13;'\"><metadata name=\"T\">x &amp; y &lt; z "
         "&gt; "
         "&#13;\"q\"</metadata><mesh><vertices><vertex x=\"&lt;1\" y=\"1\" z=\"1\"/>"
         "<vertex x=\"&#60;1\" y=\"1\" z=\"1\"/></vertices></mesh></model>",
         "<model a=\"&quot;A&amp;B&quot; &lt;c&gt; &#10;&#9;&#13;'\"><metadata name=\"T\">x &amp; y &lt; z "
         "&gt; "
         "&#13;\"q\"</metadata><mesh><vertices><vertex x=\"&lt;1\" y=\"1\" "
         "z=\"1\"/></vertices></mesh></model>"},
        {"declaration, comments, instructions, CDATA and the text outside the root kept",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- plate -->\n<model><?app keep?>"
         "<![CDATA[<raw> & ]]><empty></empty><full> </full></model>\n",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- plate -->\n<model><?app keep?>"
         "<![CDATA[<raw> & ]]><empty/><full> </full></model>\n"},
        {"a declared single-byte encoding comes out as UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><m n=\"\xE9\">\xE9</m>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><m n=\"\xC3\xA9\">\xC3\xA9</m>"},
        {"a vertex outside a mesh's vertex list is no vertex to weld",
         "<r><vertex x=\"1\" y=\"1\" z=\"1\"/><vertex x=\"1\" y=\"1\" z=\"1\"/><vertices><vertex x=\"1\" "
         "y=\"1\" "
         "z=\"1\"/><vertex x=\"1\" y=\"1\" z=\"1\"/></vertices></r>",
         "<r><vertex x=\"1\" y=\"1\" z=\"1\"/><vertex x=\"1\" y=\"1\" z=\"1\"/><vertices><vertex x=\"1\" "
         "y=\"1\" "
         "z=\"1\"/><vertex x=\"1\" y=\"1\" z=\"1\"/></vertices></r>"},
    };
    for (const ModelCase& row : cases) {
        // Feeding single bytes cuts tags, references and CDATA sections at each possible place,
        // and the result must not depend on where the pieces end.
        for (const bool bytewise : {false, true}) {
            bool wellFormed = false;
            EXPECT_EQ(welded(row.input, bytewise, &wellFormed), row.expected)
                << row.label << (bytewise ? " (byte by byte)" : "");
            EXPECT_TRUE(wellFormed) << row.label;
        }
    }
}

TEST(ModelWelder, countsTheVerticesReadAndWritten)
{
    // Two cubes of 12 triangles with three vertices each give 2 × 36 = 72 vertices read. Each cube
    // has 8 corners, so 16 are written.
    const std::string model = modelPart({unshared(cubeSoup(0, 0, 10)), unshared(cubeSoup(20, 0, 10))});
    ModelWelder welder;
    std::string output;
    ASSERT_TRUE(welder.parse(model, true, output)) << welder.errorText();
    EXPECT_EQ(welder.verticesRead(), 72u);
    EXPECT_EQ(welder.verticesWritten(), 16u);
}

TEST(ModelWelder, malformedXmlIsRefusedWithItsPlace)
{
    for (const char* input :
         {"<model><mesh></model>", "<model><vertices>", "<model a=\"1\" a=\"2\"/>", "no xml at all", ""}) {
        ModelWelder welder;
        std::string output;
        EXPECT_FALSE(welder.parse(input, true, output)) << input;
        // Searching backwards from position 0 can match at the very start alone, so this asks
        // whether the text begins with the place.
        EXPECT_EQ(welder.errorText().rfind("line 1, column ", 0), 0u) << welder.errorText();
        // The new input is well-formed by itself, so its refusal shows that the failure sticks to
        // the welder. Another document needs a new welder.
        EXPECT_FALSE(welder.parse("<more/>", true, output)) << "a failed welder takes no more input";
    }
}

TEST(ModelWelder, oneTokenLongerThanTheCapIsRefused)
{
    // The comment's token is its length plus 7 bytes ("<!--", "-->"); fed a byte at a time or whole.
    const auto document = [](std::size_t length) { return "<model><!--" + std::string(length, 'c') + "--></model>"; };
    for (const bool bytewise : {false, true}) {
        // The two lengths sit on either side of the limit: 4089 + 7 = 4096 bytes is just allowed,
        // and 4090 + 7 = 4097 is one byte too many.
        for (const std::size_t length : {4089u, 4090u}) {
            ModelWelder welder(4096);
            std::string output;
            const std::string input = document(length);
            bool ok = true;
            if (bytewise) {
                // The loop stops at the first refusal, so the error text checked below is the one
                // from the piece that was refused.
                for (std::size_t i = 0; i < input.size() && ok; ++i)
                    ok = welder.parse(std::string_view(&input[i], 1), false, output);
                ok = ok && welder.parse({}, true, output);
            } else {
                ok = welder.parse(input, true, output);
            }
            if (length == 4089u) {
                EXPECT_TRUE(ok) << welder.errorText();
                EXPECT_EQ(output, input);
            } else {
                EXPECT_FALSE(ok);
                // Columns count from 0, so the comment after the 7 characters of "<model>" starts
                // at column 7. The place named is the start of the long token, not the byte that
                // went over the limit.
                EXPECT_EQ(welder.errorText(), "line 1, column 7: markup longer than 4096 bytes");
            }
        }
    }
}

// Gives each test a ScratchFolder of its own, as GoogleTest builds a new fixture object for each
// test. This is why several tests can use the same names, such as copy.3mf.
class PackageWeldFiles : public ::testing::Test {
protected:
    std::filesystem::path file(const char* name) const { return scratch.path() / name; }
    ScratchFolder scratch;
};

TEST_F(PackageWeldFiles, cubesWeldToEightVerticesEachAndEveryOtherEntryIsCopied)
{
    const std::vector<IndexedMesh> soups = {unshared(cubeSoup(100, 100, 10)), unshared(cubeSoup(120, 100, 5))};
    // The name holds the characters that need escaping in an attribute, so a configuration part
    // that was parsed and rewritten wrongly on the way would show in the last check.
    const std::string marker = "Cube & <Co> \"1\"";
    const std::vector<Entry> entries = plateEntries(modelPart(soups), configPart(soups, marker));
    writePackage(file("plate.3mf"), entries);

    const PackageWeld weld = weldPackage(file("plate.3mf"), file("welded.3mf"));
    ASSERT_EQ(weld.status, PackageWeld::Status::welded) << weld.detail;
    EXPECT_EQ(weld.verticesRead, 72u);
    EXPECT_EQ(weld.verticesWritten, 16u);

    // The expected meshes come from weldedByText and not from the welder, so the two methods check
    // each other. The assertions on 8 vertices make sure that the expectation itself is right
    // before it is used.
    const IndexedMesh first = weldedByText(soups[0]), second = weldedByText(soups[1]);
    ASSERT_EQ(first.vertices.size(), 8u);
    ASSERT_EQ(second.vertices.size(), 8u);
    // Every welded triangle still names the positions of its original corners.
    for (std::size_t t = 0; t < 12; ++t)
        for (int corner = 0; corner < 3; ++corner)
            ASSERT_EQ(coordinatesText(first.vertices[first.triangles[t][corner]]),
                      coordinatesText(soups[0].vertices[soups[0].triangles[t][corner]]));

    const std::vector<Entry> copied = readPackage(file("welded.3mf"));
    // The package is read back as well because the entries built above carry the default method 0,
    // while writePackage chooses the stored method itself. The methods of the copy can be compared
    // with the file alone.
    const std::vector<Entry> original = readPackage(file("plate.3mf"));
    // This must stop the test on a mismatch, as the loop indexes both lists with the same i.
    ASSERT_EQ(copied.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(copied[i].name, entries[i].name);
        if (entries[i].name == "3D/3dmodel.model") {
            // Comparing the whole part covers the order of vertices, the remapped triangles and
            // all the text around them at once.
            EXPECT_EQ(copied[i].data, modelPart({first, second}));
            EXPECT_EQ(copied[i].method, 8) << "deflated";
        } else {
            EXPECT_EQ(copied[i].data, entries[i].data) << entries[i].name;
            EXPECT_EQ(copied[i].method, original[i].method) << entries[i].name;
        }
    }
    // Relies on plateEntries putting the configuration last. The quotes, ampersand and angle
    // brackets of the name must appear as references.
    EXPECT_NE(copied.back().data.find("value=\"Cube &amp; &lt;Co&gt; &quot;1&quot;\""), std::string::npos);
}

TEST_F(PackageWeldFiles, leavesWhatItCannotWeldAloneAndFindsOtherModelNames)
{
    const std::string cube = modelPart({unshared(cubeSoup(0, 0, 1))});
    writeFile(file("cube.stl"), "solid cube\nendsolid cube\n");
    // The second name contains "model" but does not end in ".model", so it must not be taken for a
    // model part.
    writePackage(file("no model.3mf"), {{"3D/", ""}, {"Metadata/Slic3r_PE_model.config", "<config/>"}});
    // Cutting the last 10 characters leaves the document without its complete end tag, so the
    // fault shows only at the end, after all vertices have been read.
    writePackage(file("malformed.3mf"), {{"3D/3dmodel.model", cube.substr(0, cube.size() - 10)}});
    // The upper-case extension must be recognised too. The junk in b.model is not XML, so the weld
    // could not succeed if that entry were taken as the model.
    writePackage(file("other name.3mf"), {{"3D/readme.txt", "x"}, {"3D/Part.MODEL", cube}, {"b.model", "junk"}});
    // A byte of the deflated model flipped: the entry cannot be inflated, or fails its checksum.
    writePackage(file("damaged.3mf"), {{"3D/3dmodel.model", cube}});
    std::string damaged = readFile(file("damaged.3mf"));
    // A local ZIP header has 30 fixed bytes and the name "3D/3dmodel.model" has 16, so with no
    // extra field the change lands 40 bytes into the compressed data. XOR with a value other than
    // zero is sure to alter the byte.
    damaged[30 + 16 + 40] = static_cast<char>(damaged[30 + 16 + 40] ^ 0x5A);
    writeFile(file("damaged.3mf"), damaged);
    // One input with the status it must give and the number of vertices that must be reported as
    // written; the number is 0 whenever there is no copy.
    struct Case {
        const char* input;
        PackageWeld::Status status;
        std::uint64_t written;
    };
    const std::vector<Case> cases = {
        {"missing.3mf", PackageWeld::Status::notAPackage, 0},
        {"cube.stl", PackageWeld::Status::notAPackage, 0},
        {"no model.3mf", PackageWeld::Status::noModelPart, 0},
        {"malformed.3mf", PackageWeld::Status::malformedModel, 0},
        {"damaged.3mf", PackageWeld::Status::failed, 0},
        {"other name.3mf", PackageWeld::Status::welded, 8},
    };
    for (const Case& row : cases) {
        const auto output = file("copy.3mf");
        const PackageWeld weld = weldPackage(file(row.input), output);
        EXPECT_EQ(weld.status, row.status) << row.input << ": " << weld.detail;
        EXPECT_EQ(weld.verticesWritten, row.written) << row.input;
        // A copy may exist only after a successful weld. The malformed and the damaged package
        // fail after work has begun, so this also covers the removal of a half-written file.
        EXPECT_EQ(std::filesystem::exists(output), row.status == PackageWeld::Status::welded) << row.input;
        if (row.status == PackageWeld::Status::malformedModel) {
            EXPECT_NE(weld.detail.find("line "), std::string::npos);
        }
        if (row.status == PackageWeld::Status::welded) {
            const std::vector<Entry> copied = readPackage(output);
            ASSERT_EQ(copied.size(), 3u);
            EXPECT_EQ(copied[1].name, "3D/Part.MODEL");
            EXPECT_EQ(copied[1].data, modelPart({weldedByText(unshared(cubeSoup(0, 0, 1)))}));
            EXPECT_EQ(copied[2].data, "junk") << "only the first model entry is rewritten";
        }
        // All rows share one output path, so a copy left behind would spoil the existence check of
        // the next row. Removing a file that does not exist is no error.
        std::filesystem::remove(output);
    }
}

// A part that starts in the application's shape and leaves it near its end is welded as XML from
// its start, as if it had never looked like the application's.
TEST_F(PackageWeldFiles, aPartThatLeavesTheApplicationsShapeLateIsWeldedAsXml)
{
    const IndexedMesh cube = unshared(cubeSoup(0, 0, 1));
    std::string model = modelPart({cube, cube});
    // If the fixture no longer wrote "</build>", find would give npos and insert would throw, so
    // the test cannot pass quietly without its comment in place.
    model.insert(model.find("</build>"), "<!-- checked -->\n");
    writePackage(file("late.3mf"), plateEntries(model, "<config/>"));
    const PackageWeld weld = weldPackage(file("late.3mf"), file("copy.3mf"));
    ASSERT_EQ(weld.status, PackageWeld::Status::welded) << weld.detail;
    // The counts must cover one pass over the part. If the vertices read before the change of
    // shape were added to those of the second start, the sum would exceed 2 × 36 = 72.
    EXPECT_EQ(weld.verticesRead, 72u);
    EXPECT_EQ(weld.verticesWritten, 16u);
    // The two cubes lie in the same place and still keep 8 vertices each, since meshes are not
    // welded with one another.
    std::string expected = modelPart({weldedByText(cube), weldedByText(cube)});
    expected.insert(expected.find("</build>"), "<!-- checked -->\n");
    for (const Entry& entry : readPackage(file("copy.3mf"))) {
        if (entry.name == "3D/3dmodel.model") {
            EXPECT_EQ(entry.data, expected);
        }
    }
}

TEST_F(PackageWeldFiles, aStopRequestEndsTheWeldWithoutACopy)
{
    writePackage(file("plate.3mf"), plateEntries(modelPart({unshared(cubeSoup(0, 0, 1))}), "<config/>"));
    // The callback asks for a stop from its first call on, so the weld has to end early whatever
    // the size of the package.
    const PackageWeld weld = weldPackage(file("plate.3mf"), file("copy.3mf"), [] { return true; });
    EXPECT_EQ(weld.status, PackageWeld::Status::stopped);
    EXPECT_FALSE(std::filesystem::exists(file("copy.3mf")));
}

// The wrapper with a fake core that reports its arguments and whether its input exists.
class WeldingWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = scratch.path() / "core.sh";
        // The empty loop leaves the last argument in "last". The script itself must test for the
        // file, because the wrapper's private folder is gone once the run is over. The closing
        // exit 0 keeps a missing input from turning into a failing exit code through the file
        // test.
        writeFile(core,
                  "#!/bin/sh\necho \"ARGS $*\"\nfor last; do :; done\n[ -f \"$last\" ] && echo \"INPUT EXISTS\"\n"
                  "exit 0\n",
                  true);
        // The temporary folder is separate from the inputs, so a test can check that it is empty
        // after a run and thereby that the wrapper left nothing behind.
        tmp = scratch.path() / "tmp";
        std::filesystem::create_directories(tmp);
        // Two objects keep this plate on the path of the welded package; a plate of one object may
        // reach the core as an STL instead.
        const std::vector<IndexedMesh> soups = {unshared(cubeSoup(100, 100, 10)), unshared(cubeSoup(120, 100, 5))};
        writePackage(scratch.path() / "Plate & Co.3mf", plateEntries(modelPart(soups), configPart(soups, "c")));
        writeFile(scratch.path() / "cube.stl", "solid cube\nendsolid cube\n");
        // The two open tags have 7 + 6 = 13 characters, which is where the "column 13" in the
        // expected note comes from.
        writePackage(scratch.path() / "broken.3mf", {{"3D/3dmodel.model", "<model><mesh>"}});
    }

    // Starts the wrapper with the fake core and the test's temporary folder named in its
    // environment, so neither an installed core nor the system's temporary folder is used.
    RunResult runWith(std::vector<std::string> arguments) const
    {
        return run(wrapperPath(), RunRequest{std::move(arguments),
                                             {"VELLOMAR_CORE=" + core.string(), "TMPDIR=" + tmp.string()},
                                             {},
                                             scratch.path()});
    }

    ScratchFolder scratch;
    std::filesystem::path core, tmp;
};

TEST_F(WeldingWrapper, theCoreSlicesAWeldedCopyNamedLikeThePackage)
{
    const std::string package = (scratch.path() / "Plate & Co.3mf").string();
    const std::string output = (scratch.path() / "out.gcode").string();
    // The second row gives no output, and the wrapper is then expected to add "--output" with the
    // scratch folder, where the package lies.
    for (const auto& [arguments, outputArguments] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--output", output, package}, "--output " + output},
             {{package}, "--output " + scratch.path().string()}}) {
        const RunResult result = runWith(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("Welded 72 vertices into 16\n"), std::string::npos)
            << result.standardOutput;
        // The expected text breaks off after the dot because the rest of the private folder's name
        // differs from run to run. The next check picks up behind it.
        EXPECT_NE(result.standardOutput.find(" --dont-arrange " + outputArguments + " " + tmp.string() +
                                             "/quenlo-slicer-engine."),
                  std::string::npos)
            << result.standardOutput;
        // The line break straight after the file name shows that the copy is the core's last
        // argument, and the line after it that the copy existed while the core ran. The space and
        // ampersand in the name must arrive unchanged.
        EXPECT_NE(result.standardOutput.find("/package/Plate & Co.3mf\nINPUT EXISTS\n"), std::string::npos)
            << result.standardOutput;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder is removed";
    }
}

TEST_F(WeldingWrapper, whatCannotBeWeldedGoesToTheCoreAsItIs)
{
    // A null note means that the row does not check for a message; the other checks apply to it
    // all the same.
    struct Case {
        std::string input;
        const char* note;
    };
    const std::vector<Case> cases = {
        {(scratch.path() / "cube.stl").string(), nullptr},
        {(scratch.path() / "missing.3mf").string(), nullptr},
        {(scratch.path() / "broken.3mf").string(), "Note: the model part of the package is not well-formed "
                                                   "XML (line 1, column 13: no element found); the "
                                                   "core gets the package as it is.\n"},
    };
    for (const Case& row : cases) {
        const RunResult result = runWith({"--output", "out.gcode", row.input});
        // The exit code is that of the fake core, which succeeds even for the missing file: the
        // wrapper leaves it to the core to judge such an input.
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("--dont-arrange --output out.gcode " + row.input + "\n"),
                  std::string::npos)
            << result.standardOutput;
        EXPECT_EQ(result.standardOutput.find("Welded"), std::string::npos) << result.standardOutput;
        if (row.note != nullptr) {
            EXPECT_NE(result.standardOutput.find(row.note), std::string::npos) << result.standardOutput;
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
}

// A plate of one object reaches the core as an STL named after the object, with the object's
// settings in the configuration, when the G-code goes to a named file and the core knows each
// setting; every other plate as the welded package.
TEST_F(WeldingWrapper, aPlateOfOneObjectGoesToTheCoreAsAnStlWithItsSettings)
{
    const auto keys = scratch.path() / "keys";
    // Replaces the core from SetUp. Called with --save it copies the prepared key list to the file
    // named next, which tells the wrapper which settings this core knows. Otherwise it prints its
    // arguments, the content of the file after --load and the size in bytes of its last argument,
    // which the loop leaves in "a".
    writeFile(core,
              "#!/bin/sh\nif [ \"$1\" = --save ]; then cp \"$CORE_KEYS\" \"$2\"; exit 0; fi\n"
              "echo \"ARGS $*\"\nprevious=\nfor a; do [ \"$previous\" = --load ] && cat \"$a\"; previous=$a; done\n"
              "echo \"SIZE $(wc -c < \"$a\")\"\n",
              true);
    const IndexedMesh cube = unshared(cubeSoup(100, 100, 10));
    const auto one = scratch.path() / "one.3mf";
    writePackage(one, plateEntries(modelPart({cube}), configPart({cube}, "Cube & Co")));
    // These values differ on purpose from the ones expected below, such as 0.3 against 0.200 and
    // 20% against 15%, so a match proves that the settings came from the package and not from the
    // core's own list.
    const std::string all = "layer_height = 0.3\nfill_density = 20%\nsupport_material = 1\nsupport_material_auto = 1\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string known;
        std::string input; // the end of the path the core gets
    };
    const std::string output = (scratch.path() / "out.gcode").string();
    // The first row meets all the conditions for a mesh, and each of the others breaks one of
    // them: no named output, a second object, or a core that knows nothing but layer_height.
    const std::vector<Case> cases = {
        {"one object", {"--output", output, one.string()}, all, "/mesh/Cube & Co.stl"},
        {"no named output", {one.string()}, all, "/package/one.3mf"},
        {"two objects",
         {"--output", output, (scratch.path() / "Plate & Co.3mf").string()},
         all,
         "/package/Plate & Co.3mf"},
        {"a setting the core lacks", {"--output", output, one.string()}, "layer_height = 0.3\n", "/package/one.3mf"},
    };
    for (const Case& row : cases) {
        writeFile(keys, "# generated by PrusaSlicer 2.5.0 on 2026-01-01\n" + row.known);
        // Each row gets a cache folder of its own, named after the row, so nothing kept there from
        // one run can stand in for the key list of the next.
        const RunResult result =
            run(wrapperPath(),
                RunRequest{row.arguments,
                           {"VELLOMAR_CORE=" + core.string(), "TMPDIR=" + tmp.string(), "CORE_KEYS=" + keys.string(),
                            "XDG_CACHE_HOME=" + (scratch.path() / row.what).string()},
                           {},
                           scratch.path()});
        EXPECT_EQ(result.exitCode, 0) << row.what << ": " << result.standardError;
        const std::string& out = result.standardOutput;
        const std::size_t args = out.find("ARGS ");
        ASSERT_NE(args, std::string::npos) << row.what << ": " << out;
        // Cuts out the one line with the arguments, so that ends_with tests the end of the last
        // argument and not the output that follows it.
        const std::string line = out.substr(args, out.find('\n', args) - args);
        EXPECT_TRUE(line.ends_with(row.input)) << row.what << ": " << line;
        const bool mesh = row.input.starts_with("/mesh/");
        // Both sides are truth values, so the message must be there for a mesh and absent for a
        // package. The check for "Welded" is its mirror image, so just one of the two may appear.
        EXPECT_EQ(out.find("Handed the core the plate's one object as a mesh of 12 triangles\n") != std::string::npos,
                  mesh)
            << row.what << ": " << out;
        EXPECT_EQ(out.find("Welded ") != std::string::npos, !mesh) << row.what << ": " << out;
        if (mesh) {
            // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle: 84 +
            // 12 × 50 = 684.
            EXPECT_NE(out.find("SIZE 684\n"), std::string::npos) << out;
            // The line breaks on both sides make each setting match as a whole line, so neither a
            // longer key with the same ending nor a longer value can pass for it.
            for (const char* setting :
                 {"\nlayer_height = 0.200\n", "\nfill_density = 15%\n", "\nsupport_material = 0\n"})
                EXPECT_NE(out.find(setting), std::string::npos) << setting << " in " << out;
        } else {
            EXPECT_EQ(out.find("layer_height ="), std::string::npos) << row.what << ": " << out;
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << row.what;
    }
}

TEST_F(WeldingWrapper, aFullTemporaryFolderIsReportedAsFull)
{
    // The wrapper gets a 64 KiB temporary folder of its own, a tmpfs in a private mount namespace;
    // where no namespace can be made the test has nothing to run in.
    const std::string mountTmp = "mount -t tmpfs -o size=64k none \"$TMPDIR\"";
    // Tries the mount alone first. Mapping the user to root in a new user namespace allows the
    // mount without real root rights, and it disappears with the process, so the folder outside is
    // unchanged.
    const RunResult probe =
        run("/usr/bin/unshare",
            RunRequest{
                {"--mount", "--map-root-user", "sh", "-c", mountTmp}, {"TMPDIR=" + tmp.string()}, {}, scratch.path()});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount namespace: " << probe.standardError;
    // The dome has 2 × 200 × 100 = 40000 triangles and 200 × 100 + 2 = 20002 distinct positions,
    // so its welded copy does not fit into 64 KiB even when compressed.
    const IndexedMesh dome = unshared(domeSoup(100, 100, 40, 200, 100));
    const auto package = scratch.path() / "dome.3mf";
    writePackage(package, plateEntries(modelPart({dome}), configPart({dome}, "dome")));
    // After the script text, sh takes the next argument as "$0", here the wrapper, and the rest as
    // "$@". The exec puts the wrapper in the shell's place, so the exit code is its own. The
    // package and the output lie outside the small mount, so the copy is what fills it.
    const RunResult result =
        run("/usr/bin/unshare",
            RunRequest{{"--mount", "--map-root-user", "sh", "-c", mountTmp + " && exec \"$0\" \"$@\"",
                        wrapperPath().string(), "--output", (scratch.path() / "out.gcode").string(), package.string()},
                       {"VELLOMAR_CORE=" + core.string(), "TMPDIR=" + tmp.string()},
                       {},
                       scratch.path()});
    EXPECT_EQ(result.exitCode, 1) << result.standardOutput;
    EXPECT_EQ(result.standardError, "Error: the temporary folder " + tmp.string() +
                                        " is full: there is no space left for the welded copy of the package.\n");
    // The fake core prints ARGS as soon as it starts, so its absence shows that no incomplete copy
    // was handed on.
    EXPECT_EQ(result.standardOutput.find("ARGS"), std::string::npos) << "the core ran";
}

} // namespace
} // namespace quenlo::test
