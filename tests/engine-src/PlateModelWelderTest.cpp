// The welder of the application's own model parts gives exactly what the XML welder gives, and
// calls every other part foreign.

#include "PlateModelWelder.h"
#include "ModelWelder.h"
#include "package/SceneBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quenlo::test {
namespace {

using namespace vellomar;

// A ring of quads given the way the STL readers give meshes: three own corners per triangle, so
// neighbours repeat positions.
std::shared_ptr<MeshData> ringMesh(int segments, float radius)
{
    auto mesh = std::make_shared<MeshData>();
    auto at = [&](int i, float z) {
        const double angle = 2 * M_PI * (i % segments) / segments;
        return Vec3f{static_cast<float>(radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)), z};
    };
    for (int i = 0; i < segments; ++i)
        for (const Vec3f& corner : {at(i, 0), at(i + 1, 0), at(i + 1, 5), at(i, 0), at(i + 1, 5), at(i, 5)}) {
            mesh->indices.push_back(static_cast<std::uint32_t>(mesh->positions.size()));
            mesh->positions.push_back(corner);
        }
    mesh->normals.assign(mesh->positions.size(), Vec3f{0, 0, 1});
    mesh->minBound = {-radius, -radius, 0};
    mesh->maxBound = {radius, radius, 5};
    return mesh;
}

// The model part of a plate of three objects: rotated, moved, one with a corner index past its
// positions (left out by the writer). The first ring's segments make its lists long enough to be
// matched on several threads when there are many.
std::string plateModel(int segments = 24)
{
    std::vector<SceneObject> objects(3);
    objects[0].mesh = ringMesh(segments, 10);
    objects[0].settings.rotationX = 30;
    objects[1].mesh = ringMesh(7, 3);
    objects[1].settings.offsetX = -40.25;
    objects[1].settings.offsetY = 12;
    auto odd = std::make_shared<MeshData>(*ringMesh(5, 4));
    odd->indices.insert(odd->indices.end(), {0, 1, 999});
    objects[2].mesh = odd;
    objects[2].settings.rotationZ = 90;
    return SceneBuilder::makeModelXML(SceneBuilder::printable(objects), *PrinterPreset::find("m5"));
}

template <class Welder> std::string weldInPieces(Welder& welder, std::string_view text, std::size_t piece, bool& ok)
{
    std::string out;
    ok = true;
    for (std::size_t at = 0; ok && at < text.size(); at += piece)
        ok = welder.parse(text.substr(at, piece), false, out);
    ok = ok && welder.parse({}, true, out);
    return out;
}

TEST(PlateModelWelder, GivesTheXmlWeldersBytesForTheApplicationsParts)
{
    const std::string model = plateModel();
    bool ok = false;
    ModelWelder general;
    const std::string expected = weldInPieces(general, model, model.size(), ok);
    ASSERT_TRUE(ok);
    ASSERT_LT(general.verticesWritten(), general.verticesRead()); // there was something to weld
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1000), std::size_t(4099), model.size()}) {
        PlateModelWelder plate;
        EXPECT_EQ(weldInPieces(plate, model, piece, ok), expected) << piece;
        EXPECT_TRUE(ok) << piece;
        EXPECT_EQ(plate.verticesRead(), general.verticesRead());
        EXPECT_EQ(plate.verticesWritten(), general.verticesWritten());
    }
}

// Long lists are cut into stretches matched on several threads, wherever the pieces end.
TEST(PlateModelWelder, WeldsLongListsOnSeveralThreadsToTheSameBytes)
{
    const std::string model = plateModel(6000); // 36,000 corners: lists of about 1.6 and 1.2 MB
    bool ok = false;
    ModelWelder general;
    const std::string expected = weldInPieces(general, model, model.size(), ok);
    ASSERT_TRUE(ok);
    for (unsigned threads : {1u, 3u, 8u})
        for (std::size_t piece : {std::size_t(65536 + 7), std::size_t(1) << 20, model.size()}) {
            PlateModelWelder plate(threads);
            EXPECT_EQ(weldInPieces(plate, model, piece, ok), expected) << threads << " threads, pieces of " << piece;
            EXPECT_TRUE(ok);
            EXPECT_EQ(plate.verticesRead(), general.verticesRead());
            EXPECT_EQ(plate.verticesWritten(), general.verticesWritten());
        }
}

TEST(PlateModelWelder, AnyOtherShapeIsForeign)
{
    const std::string model = plateModel();
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = model;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A list that is one cut vertex: what follows its sign must not pass for the list's end.
    const std::string cutList = [&] {
        std::string text = model;
        const std::size_t first = text.find("<vertex x=\"");
        text.replace(first, text.find("</vertices>", first) - first, "<vertex x=\"-");
        return text;
    }();
    const std::string foreign[] = {
        cutList,
        replaced("<resources>\n", "<resources>\n<!-- a comment -->"),
        replaced("<vertex x=\"", "<vertex  x=\""),
        replaced("<vertex x=\"", "<vertex y=\"1.00000\" x=\""),
        replaced("\"/><vertex", "\"/>\n<vertex"),
        replaced("<triangle v1=\"", "<triangle v1=\"+"),
        replaced("z=\"", "z=\"1e3"),
        replaced("\"/></vertices>", "\"></vertex></vertices>"),
        replaced("Vellomar Slicer", "Another Slicer"),
        replaced("</model>\n", "</model>\n\n"),
        model.substr(0, model.size() - 1),
        model.substr(0, model.size() / 2),
        "",
    };
    for (const std::string& text : foreign) {
        PlateModelWelder plate;
        bool ok = true;
        weldInPieces(plate, text, 4096, ok);
        EXPECT_FALSE(ok) << text.substr(0, 200);
    }
}

// A fault deep inside a long list, where a thread other than the first matches it.
TEST(PlateModelWelder, AFaultInsideALongListIsForeign)
{
    const std::string model = plateModel(6000);
    const auto replacedAfter = [&](double share, std::string_view from, std::string_view to) {
        std::string text = model;
        const std::size_t at = text.find(from, static_cast<std::size_t>(share * static_cast<double>(text.size())));
        text.replace(at, from.size(), to);
        return text;
    };
    const std::string foreign[] = {
        replacedAfter(0.3, "\" y=\"", "\" y =\""),
        replacedAfter(0.3, "\"/><vertex", "\"/> <vertex"),
        replacedAfter(0.2, ".", ".1"),
        replacedAfter(0.8, "<triangle v1=\"", "<triangle v1=\"-"),
        replacedAfter(0.8, "\"/><triangle", "\"/><!----><triangle"),
    };
    for (const std::string& text : foreign)
        for (std::size_t piece : {std::size_t(1) << 20, text.size()}) {
            PlateModelWelder plate(4);
            bool ok = true;
            weldInPieces(plate, text, piece, ok);
            EXPECT_FALSE(ok) << piece;
        }
}

} // namespace
} // namespace quenlo::test
