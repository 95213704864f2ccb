#include "gcode/GCodeParser.h"

#include "support/TestFiles.h"

#include "gcode/detail/GCodeNumbers.h"
#include "gcode/detail/GCodeParserOptions.h"
#include "gcode/detail/GCodeTokenizer.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vellomar;
namespace fs = std::filesystem;

namespace {

GCodeDocument parse250(std::string_view text) { return GCodeParser::parse(text, 250, 250); }

std::size_t extrusionCount(const GCodeDocument& document)
{
    std::size_t count = 0;
    for (const GCodeLayer& layer : document.layers)
        count += layer.extrusions.size();
    return count;
}

std::size_t travelCount(const GCodeDocument& document)
{
    std::size_t count = 0;
    for (const GCodeLayer& layer : document.layers)
        count += layer.travel.size();
    return count;
}

// The end point of the document's last segment, extrusion or travel, whichever came later in
// its layer's lists is unknowable, so tests using this keep to one kind.
Vec3f lastExtrusionEnd(const GCodeDocument& document) { return document.layers.back().extrusions.back().b; }

} // namespace

TEST(GCodeParser, FirstExtrusionInTheDisplayFrame)
{
    GCodeDocument document = parse250("G92 E0\nG1 X10 Y10 E1\n");
    ASSERT_EQ(document.layers.size(), 1u);
    const GCodeLayer& layer = document.layers[0];
    EXPECT_EQ(layer.index, 0);
    EXPECT_TRUE(layer.travel.empty());
    ASSERT_EQ(layer.extrusions.size(), 1u);
    EXPECT_EQ(layer.extrusions[0], (GCodeSegment{{-125, 0, 125}, {-115, 0, 115}, ExtrusionKind::other}));
    EXPECT_EQ(document.totalSegments, 1);
    EXPECT_FALSE(document.truncated);
    EXPECT_EQ(document.bounds.min, (Vec2f{-125, 115}));
    EXPECT_EQ(document.bounds.max, (Vec2f{-115, 125}));
    EXPECT_EQ(document.bedWidth, 250);
    EXPECT_EQ(document.bedDepth, 250);
}

TEST(GCodeParser, ExtrusionModesDecideWhatExtrudes)
{
    struct Case {
        const char* text;
        std::size_t extrusions, travel;
    };
    const Case cases[] = {
        {"M83\nG1 X5 E0.5\nG1 X10 E0.5\n", 2, 0},
        {"M82\nG1 X5 E0.5\nG1 X10 E0.5\n", 1, 1},
        {"G1 E-2\nG1 E0\n", 0, 0},    // retract and unretract: zero length
        {"G1 X5 E0.0000005\n", 0, 1}, // within the margin
        {"G1 X5 E0.0000011\n", 1, 0},
        {"G91\nG1 X5 E1\n", 1, 0},                  // G91 does not govern E
        {"M83\nG90\nG1 X5 E1\nG1 X10 E-1\n", 1, 1}, // a relative retraction while moving is travel
        {"G1 X5\nG1 X10 F1800\n", 0, 2},
        {"G1 X0.01 E1\n", 0, 0}, // 0.02 mm or shorter is not stored
        {"G1 X0.03 E1\n", 1, 0},
        {"G0 X5 E1\nG2 X10 I3 J4 E2\nG3 X20 R5 E3\n", 3, 0}, // arcs as straight segments
        {"G01 X5 E1\ng1 X5 E1\nG1\xC2\xA0X5 E1\nG28 X5\nT0\n", 0, 0},
    };
    for (const Case& c : cases) {
        GCodeDocument document = parse250(c.text);
        EXPECT_EQ(extrusionCount(document), c.extrusions) << c.text;
        EXPECT_EQ(travelCount(document), c.travel) << c.text;
    }
}

TEST(GCodeParser, WordsOfAMove)
{
    struct Case {
        const char* text;
        float endX;
    };
    // End x in the display frame of a 250 mm bed (X − 125).
    const Case cases[] = {
        {"G1 X10 X20 E1", -105},      // a repeated letter replaces
        {"G91\nG1 X10 X20 E1", -105}, // ... also when relative
        {"G91\nG1 X10 E1\nG1 X5 E2", -110},
        {"G1 X5 ; X20 E1", -105}, // words after ';' count
        {"G1 X5 E1 ;X20", -120},  // ... but ";X20" is not an X word
        {"G1 X1e1 E1", -115},
        {"G1 X+10 E1", -115},
        {"G1 X0x1p3 E1", -117},     // a hexadecimal float, as strtod reads it
        {"G1 X10 Xabc X E1", -115}, // malformed words are skipped
        {"G1\tX10\t\tE1", -115},
        {"G92 X100\nG1 X110 E1", -15},
        {"G91\nG92 X100\nG1 X10 E1", -15}, // G92 sets directly whatever the mode
    };
    for (const Case& c : cases) {
        GCodeDocument document = parse250(c.text);
        ASSERT_FALSE(document.layers.empty()) << c.text;
        EXPECT_EQ(lastExtrusionEnd(document).x, c.endX) << c.text;
    }
}

TEST(GCodeParser, DisplayFrameIsComputedInSixtyFourBits)
{
    GCodeDocument document = GCodeParser::parse("G1 X117.6 Y117.6 Z0.3 E1\n", 235, 235);
    ASSERT_EQ(extrusionCount(document), 1u);
    Vec3f b = document.layers[0].extrusions[0].b;
    EXPECT_EQ(b.x, static_cast<float>(117.6 - 117.5));
    EXPECT_NE(b.x, 117.6f - 117.5f);
    EXPECT_EQ(b.y, static_cast<float>(0.3));
    EXPECT_EQ(b.z, static_cast<float>(117.5 - 117.6));
}

TEST(GCodeParser, ZCommentAndZMovesCommitLayers)
{
    // ";Z:" moves the position without committing, so the Z move after it does not commit again.
    GCodeDocument withComment = parse250("G1 X10 E1\n;Z:0.4\nG1 Z0.4 X20 E2\n");
    ASSERT_EQ(withComment.layers.size(), 1u);
    EXPECT_EQ(withComment.layers[0].extrusions.size(), 2u);
    EXPECT_EQ(withComment.layers[0].z, 0.4f);

    GCodeDocument withoutComment = parse250("G1 X10 E1\nG1 Z0.4 X20 E2\n");
    ASSERT_EQ(withoutComment.layers.size(), 2u);
    EXPECT_EQ(withoutComment.layers[0].z, 0.0f);
    EXPECT_EQ(withoutComment.layers[1].z, 0.4f);

    // A clean layer is not committed by a Z move; a change within 0.0005 is not a change.
    EXPECT_EQ(parse250("G1 Z5\nG1 Z0.2\nG1 X10 E1\nG1 Z0.2004 X20 E2\n").layers.size(), 2u);
}

TEST(GCodeParser, LiftsBeforeTravelMakeShortTravelLayers)
{
    GCodeDocument document = parse250("G1 Z0.2\n;LAYER_CHANGE\nG1 X10 E1\nG1 Z0.6\nG1 X20\nG1 Z0.2\nG1 X30 E2\n");
    ASSERT_EQ(document.layers.size(), 4u);
    const float heights[] = {0.2f, 0.2f, 0.6f, 0.2f};
    for (std::size_t i = 0; i < document.layers.size(); ++i) {
        EXPECT_EQ(document.layers[i].index, static_cast<std::int64_t>(i));
        EXPECT_EQ(document.layers[i].z, heights[i]) << i;
    }
    EXPECT_EQ(document.layers[0].travel.size(), 1u); // the first lift from the bed
    EXPECT_EQ(document.layers[1].extrusions.size(), 1u);
    EXPECT_EQ(document.layers[2].travel.size(), 2u); // lift, travel
    EXPECT_EQ(document.layers[3].travel.size(), 1u); // drop
    EXPECT_EQ(document.layers[3].extrusions.size(), 1u);
}

TEST(GCodeParser, NoEmptyLayersAndConsecutiveIndices)
{
    GCodeDocument document =
        parse250(";LAYER_CHANGE\n;LAYER_CHANGE\nG1 X10 E1\n;LAYER_CHANGE\n;LAYER_CHANGE\nG1 X10.001 E2\n"
                 ";LAYER_CHANGE\nG1 X20 E3\n;LAYER_CHANGE\n");
    ASSERT_EQ(document.layers.size(), 2u);
    EXPECT_EQ(document.layers[0].index, 0);
    EXPECT_EQ(document.layers[1].index, 1);
}

TEST(GCodeParser, OnlyTravelKeepsTheBedAsBounds)
{
    GCodeDocument document = GCodeParser::parse("G1 X10 Y10\nG1 X20 Y30\n", 235, 220);
    EXPECT_EQ(document.layers.size(), 1u);
    EXPECT_EQ(travelCount(document), 2u);
    EXPECT_EQ(document.bounds.min, (Vec2f{-117.5f, -110}));
    EXPECT_EQ(document.bounds.max, (Vec2f{117.5f, 110}));

    GCodeDocument empty = GCodeParser::parse("", 235, 220);
    EXPECT_TRUE(empty.layers.empty());
    EXPECT_EQ(empty.totalSegments, 0);
    EXPECT_EQ(empty.bounds.max, (Vec2f{117.5f, 110}));
}

TEST(GCodeParser, BoundsCoverExtrusionsOnly)
{
    GCodeDocument document = parse250("G1 X100 Y200\nG1 X10 Y20\nG1 X30 Y40 E1\nG1 X0 Y0\n");
    EXPECT_EQ(document.bounds.min, (Vec2f{-115, 85}));
    EXPECT_EQ(document.bounds.max, (Vec2f{-95, 105}));
}

TEST(GCodeParser, FeatureKindsFromTypeComments)
{
    using gcode::kindFromTypeText;
    struct Case {
        const char* text;
        ExtrusionKind kind;
    };
    const Case cases[] = {
        {"External perimeter", ExtrusionKind::externalPerimeter},
        {"EXTERNAL PERIMETER", ExtrusionKind::externalPerimeter},
        {"Overhang perimeter", ExtrusionKind::perimeter},
        {"Perimeter", ExtrusionKind::perimeter},
        {"Bridge infill", ExtrusionKind::bridge},
        {"Internal bridge infill", ExtrusionKind::bridge},
        {"Support material interface", ExtrusionKind::support},
        {"Solid infill", ExtrusionKind::solidInfill},
        {"Top solid infill", ExtrusionKind::solidInfill},
        {"Bottom solid layer", ExtrusionKind::solidInfill},
        {"Internal infill", ExtrusionKind::infill},
        {"Skirt/Brim", ExtrusionKind::skirt},
        {"brim", ExtrusionKind::skirt},
        {"S\xE2\x84\xAAIRT", ExtrusionKind::skirt}, // the Kelvin sign lower-cases to "k"
        {"Gap fill", ExtrusionKind::other},
        {"Custom", ExtrusionKind::other},
        {"Wipe tower", ExtrusionKind::other},
        {"", ExtrusionKind::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kindFromTypeText(c.text, text::Encoding::utf8), c.kind) << c.text;

    GCodeDocument document = parse250(";TYPE:External perimeter\nG1 X10 E1\n;  TYPE:Support\t\nG1 X20 E2\n"
                                      ";TYPE:Nothing known\nG1 X30 E3\n");
    ASSERT_EQ(extrusionCount(document), 3u);
    EXPECT_EQ(document.layers[0].extrusions[0].kind, ExtrusionKind::externalPerimeter);
    EXPECT_EQ(document.layers[0].extrusions[1].kind, ExtrusionKind::support);
    EXPECT_EQ(document.layers[0].extrusions[2].kind, ExtrusionKind::other);
}

TEST(GCodeParser, StatisticsInTheEngineForms)
{
    GCodeDocument document = parse250("G1 X10 E1\n"
                                      "; filament used [mm] = 100.0\n"
                                      "; filament used [cm3] = 341.92\n"
                                      "; total filament used [mm] = 250.0\n"
                                      "; filament used [g] = 1.5, 2.0\n"
                                      "; total filament used [g] = 1.5, 2.0\n"
                                      "; estimated printing time (normal mode) = 1h 05m 7s\n"
                                      "; estimated first layer printing time (normal mode) = 1m 5s\n"
                                      ";estimated printing time (silent mode) = 2d 1h\n");
    EXPECT_EQ(document.filamentMM, 250.0);
    EXPECT_EQ(document.filamentGrams, 3.5); // the total is a list here, so absent
    EXPECT_EQ(document.estimatedSeconds, 176400.0);

    struct Case {
        const char* text;
        std::optional<double> seconds, millimetres, grams;
    };
    const Case cases[] = {
        {"; estimated printing time = 1h 05m 7s", 3907, {}, {}},
        {"; estimated printing time (normal mode) = 1d 10h 51m 18s", 125478, {}, {}},
        {"; estimated printing time 5m", {}, {}, {}},                                  // no "="
        {"; estimated printing time = 1h\n; estimated printing time = x", {}, {}, {}}, // the last wins
        {"; filament used [mm] = 142153.25", {}, 142153.25, {}},
        {";  filament   used [mm]\t= 7", {}, {}, {}}, // not the listed text
        {"; total  filament used [mm] =  5, 6", {}, 11, {}},
        {"; filament used [mm]: 5", {}, {}, {}},
        {"; total filament used [g] = 0.00", {}, {}, 0},
        {"; filament used [g] = 1.5, 2.0", {}, {}, 3.5},
        {"; total filament used [g] = 4\n; filament used [g] = 1", {}, {}, 4},
        {"; some filament used [g] = 4", {}, {}, {}},
    };
    for (const Case& c : cases) {
        GCodeDocument stats = parse250(c.text);
        EXPECT_EQ(stats.estimatedSeconds, c.seconds) << c.text;
        EXPECT_EQ(stats.filamentMM, c.millimetres) << c.text;
        EXPECT_EQ(stats.filamentGrams, c.grams) << c.text;
    }
}

TEST(GCodeParser, LineBreaksOfEveryKind)
{
    const std::string lf = ";TYPE:Perimeter\nG1 X10 E1\n  G1 Y10 E2  \n;Z:0.3\nG1 X20 E3\n";
    GCodeDocument reference = parse250(lf);
    ASSERT_EQ(extrusionCount(reference), 3u);
    auto replaced = [&](const std::string& lineBreak) {
        std::string text;
        for (char c : lf)
            text += c == '\n' ? lineBreak : std::string(1, c);
        return text;
    };
    // Short texts and the last bytes of a text are split one way, the rest 64 bytes at a time:
    // the same lines again behind a long comment (with characters whose first byte is that of
    // a break, but are none) and before a long one.
    const std::string padding =
        "; a comment of more than sixty-four bytes, \xC2\xB0 \xC2\xB1 \xE2\x82\xAC \xE2\x80\xA6 and more";
    for (const char* lineBreak :
         {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\n\r\n"}) {
        EXPECT_EQ(parse250(replaced(lineBreak)), reference) << "break bytes " << std::string(lineBreak).size();
        EXPECT_EQ(parse250(padding + lineBreak + replaced(lineBreak) + padding + padding), reference)
            << "break bytes " << std::string(lineBreak).size();
    }
    // No break after the last line, and Unicode spaces trimmed around lines.
    EXPECT_EQ(parse250(";TYPE:Perimeter\r\nG1 X10 E1\r\n\xC2\xA0\tG1 Y10 E2\xE3\x80\x80\r\n;Z:0.3\r\nG1 X20 E3"),
              reference);
}

TEST(GCodeParser, NonUtf8TextIsReadAsSingleByteText)
{
    // 0xE9 alone is not UTF-8: the text is read byte by byte and still parses.
    GCodeDocument latin1 = parse250("; object caf\xE9\nG1 X10 E1\n");
    EXPECT_EQ(extrusionCount(latin1), 1u);
    // In such text 0x85 is an ordinary byte, not a line break: one line, whose word "E1\x85G1" is
    // skipped, so one extrusion from X0 to X20.
    GCodeDocument singleByte = parse250("; caf\xE9\nG1 X10 E1\x85G1 X20 E2\n");
    ASSERT_EQ(extrusionCount(singleByte), 1u);
    EXPECT_EQ(singleByte.layers[0].extrusions[0].a.x, -125);
    EXPECT_EQ(singleByte.layers[0].extrusions[0].b.x, -105);
    // In UTF-8 text U+0085 is a break.
    EXPECT_EQ(extrusionCount(parse250("; caf\xC3\xA9\nG1 X10 E1\xC2\x85G1 X20 E2\n")), 2u);
}

// Regression: a file that turns out not to be UTF-8 only at its end, with a U+2028 sequence inside
// a line that reaches into the last 64 bytes, once split that line as if the text were UTF-8.
TEST(GCodeParser, LateInvalidByteMakesTheWholeFileSingleByte)
{
    const std::string prefix = "; " + std::string(80, 'a') + "\nG92 E0\n";
    std::string line = "G1";
    for (int i = 0; i < 15; ++i)
        line += " F600"; // feed rates are ignored; they only make the line start well before the end
    line += " X10 E1\xE2\x80\xA8G1 X20 E2\n";
    // Valid UTF-8: U+2028 ends the first move's line, so there are two extrusions.
    EXPECT_EQ(extrusionCount(parse250(prefix + line)), 2u);
    // One stray byte at the end: the U+2028 bytes are ordinary, the word "E1\xE2\x80\xA8G1" is skipped
    // and the line is one move from X0 to X20.
    const GCodeDocument singleByte = parse250(prefix + line + "; \xFF");
    ASSERT_EQ(extrusionCount(singleByte), 1u);
    EXPECT_EQ(singleByte.layers[0].extrusions[0].b.x, -105);
}

TEST(GCodeParser, PerLayerCapsDropTheExtraSegments)
{
    gcode::ParseOptions options;
    options.threads = 1;
    options.segmentCapPerLayer = 2;
    const std::string text = "G1 X10 E1\nG1 X20 E2\nG1 X30 E3\nG1 X40\nG1 X50\nG1 X60\n"
                             ";LAYER_CHANGE\nG1 X70 E4\nG1 X80 E5\n";
    GCodeDocument document = gcode::parseText(text, 250, 250, options);
    ASSERT_EQ(document.layers.size(), 2u);
    EXPECT_EQ(document.layers[0].extrusions.size(), 2u);
    EXPECT_EQ(document.layers[0].travel.size(), 2u);
    EXPECT_EQ(document.layers[1].extrusions.size(), 2u); // the cap is per layer
    EXPECT_EQ(document.totalSegments, 8);                // dropped segments count
    EXPECT_TRUE(document.truncated);
    EXPECT_EQ(document.bounds.max.x, 80 - 125);
    EXPECT_EQ(document.layers[0].extrusions.back().b.x, 20 - 125);
    EXPECT_EQ(document.bounds.min.x, -125);

    // Only travel over the cap does not set truncated; bounds include dropped extrusions.
    GCodeDocument travelOnly = gcode::parseText("G1 X10\nG1 X20\nG1 X30\n", 250, 250, options);
    EXPECT_FALSE(travelOnly.truncated);
    EXPECT_EQ(travelOnly.totalSegments, 3);
    GCodeDocument dropped = gcode::parseText("G1 X10 E1\nG1 X20 E2\nG1 X90 E3\n", 250, 250, options);
    EXPECT_EQ(dropped.bounds.max.x, 90 - 125);

    // With a cap of nothing, a layer whose segments were all dropped is not kept.
    options.segmentCapPerLayer = 0;
    GCodeDocument none = gcode::parseText("G1 X10 E1\nG1 X20\n", 250, 250, options);
    EXPECT_TRUE(none.layers.empty());
    EXPECT_EQ(none.totalSegments, 2);
    EXPECT_TRUE(none.truncated);
}

TEST(GCodeParser, TheLayerCapDropsLaterLayersAndMarksTheDocumentTruncated)
{
    // Millions of one-segment layers once took gigabytes; past the cap the rest of the file is
    // still walked for its statistics.
    std::string text;
    for (int i = 1; i <= 6; ++i)
        text += ";LAYER_CHANGE\nG1 X" + std::to_string(10 * i) + " E" + std::to_string(i) + "\n";
    text += "; estimated printing time (normal mode) = 1m 2s\n";
    gcode::ParseOptions options;
    options.threads = 1;
    options.layerCap = 4;
    const GCodeDocument document = gcode::parseText(text, 250, 250, options);
    ASSERT_EQ(document.layers.size(), 4u);
    EXPECT_EQ(document.layers[3].extrusions[0].b.x, 40 - 125);
    EXPECT_TRUE(document.truncated);
    EXPECT_EQ(document.totalSegments, 6);
    EXPECT_EQ(document.estimatedSeconds, 62);
    EXPECT_EQ(document.bounds.max.x, 60 - 125); // bounds cover the dropped layers too

    options.layerCap = 6;
    EXPECT_FALSE(gcode::parseText(text, 250, 250, options).truncated);
}

TEST(GCodeParser, ReadsFilesWithAwkwardNames)
{
    const vellomar::testing::ScratchFolder scratch;
    const fs::path& directory = scratch.path();
    const fs::path path = directory / "Part & Plate 1.GCODE";
    const std::string text = ";TYPE:Skirt/Brim\r\nG1 X10 Y10 E1\r\n;LAYER_CHANGE\r\nG1 Z0.4 X20 E2\r\n";
    std::ofstream(path, std::ios::binary) << text;
    GCodeDocument fromFile = GCodeParser::parse(path, 250, 250);
    EXPECT_EQ(fromFile, GCodeParser::parse(text, 250, 250));
    EXPECT_EQ(fromFile.layers.size(), 2u);

    try {
        GCodeParser::parse(directory / "missing.gcode", 250, 250);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("missing.gcode"), std::string::npos);
    }
    EXPECT_THROW(GCodeParser::parse(directory, 250, 250), FileSystemError);
}

TEST(GCodeParser, OnlyRegularFilesAreReadAndAShrunkFileIsUnreadable)
{
    const vellomar::testing::ScratchFolder scratch;
    const fs::path& directory = scratch.path();
    const fs::path pipe = directory / "plate.gcode";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    try {
        GCodeParser::parse(pipe, 250, 250);
        ADD_FAILURE() << "read a named pipe";
    } catch (const FileSystemError& error) {
        EXPECT_STREQ(error.what(), "“plate.gcode” is a named pipe, not a file that can be opened.");
    }

    // A file cut short after it was mapped, read on one thread and in pieces on several.
    const fs::path path = directory / "cut.gcode";
    std::string text = "G90\nM82\nG92 E0\n";
    for (int i = 0; i < 20000; ++i)
        text += ";LAYER_CHANGE\nG1 Z" + std::to_string(0.2 * (i + 1)) + " X" + std::to_string(i % 200) + " Y10 E" +
                std::to_string(i + 1) + "\n";
    for (unsigned threads : {1u, 4u}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        gcode::ParseOptions options;
        options.threads = threads;
        options.chunkBytes = 4096;
        MappedFile file(path);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(text.size() / 4)), 0);
        try {
            gcode::parseMapped(file, 250, 250, options);
            ADD_FAILURE() << "read a file that shrank, " << threads << " threads";
        } catch (const GCodeParserError& error) {
            EXPECT_EQ(error.kind(), GCodeParserError::Kind::unreadable);
        }
    }
}

TEST(GCodeParserError, CasesAndTexts)
{
    EXPECT_EQ(GCodeParserError::unreadable().kind(), GCodeParserError::Kind::unreadable);
    EXPECT_STREQ(GCodeParserError::unreadable().what(), "The G-code file could not be read.");
    EXPECT_EQ(GCodeParserError::empty().kind(), GCodeParserError::Kind::empty);
    EXPECT_STREQ(GCodeParserError::empty().what(), "The engine produced a G-code file with no toolpaths.");
    const Error& asError = GCodeParserError::empty();
    EXPECT_STREQ(asError.userText(), "The engine produced a G-code file with no toolpaths.");
}

TEST(GCodeParser, NumbersReadExactlyAsStrtodInTheCLocale)
{
    // Plain decimals go a fast way; every form must give strtod's value bit for bit.
    std::vector<std::string> numbers = {"0",
                                        "-0",
                                        "+1",
                                        "109.487",
                                        ".35",
                                        "-.5",
                                        "5.",
                                        "1234567.1234567",
                                        "12345678",
                                        "0.12345678",
                                        "9999999.9999999",
                                        "007",
                                        "1e3",
                                        "0x1p-2",
                                        "inf",
                                        "-nan",
                                        ".",
                                        "-",
                                        "",
                                        "1.2.3",
                                        "1,5",
                                        "+-1",
                                        "1e",
                                        " 1",
                                        "0.1000000"};
    std::uint64_t state = 12345;
    auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
    for (int i = 0; i < 2000; ++i) {
        std::string number = (next() >> 63) ? "-" : "";
        int integerDigits = static_cast<int>(next() >> 61); // 0–7
        int fractionDigits = static_cast<int>(next() >> 61);
        for (int d = 0; d < integerDigits; ++d)
            number += static_cast<char>('0' + (next() >> 32) % 10);
        if (fractionDigits || integerDigits == 0)
            number += '.';
        for (int d = 0; d < fractionDigits; ++d)
            number += static_cast<char>('0' + (next() >> 32) % 10);
        numbers.push_back(number);
    }
    for (const std::string& number : numbers) {
        // Padded as the reader sees a word inside a line: a separator, then more text.
        const std::string buffer = number + " E1.5 F7800 ; more text after the number";
        double fast = -1;
        bool read =
            gcode::readNumber(buffer.data(), buffer.data() + number.size(), buffer.data() + buffer.size(), fast);
        double reference = -1;
        bool expected = text::parseDouble(number, reference);
        ASSERT_EQ(read, expected) << number;
        if (expected && !std::isnan(reference)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(reference)) << number;
        }
    }
}
