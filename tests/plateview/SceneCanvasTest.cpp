// The plate view in a real window under X (run with xvfb-run): a real store drives a SceneCanvas, the
// tests read its pixels and click it. One window serves the whole suite; each test starts from an
// empty plate. VELLOMAR_SCREENSHOTS=<folder> keeps the grabbed images.
#include "plateview/PlateCanvas.h"
#include "store/AppStore.h"
#include "store/StoreTestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace vellomar {
namespace {

using testing::ScopedEnvironment;
using testing::writeBox;
using testing::writeFile;

// Two layers on the M5 bed: a bridge across the bed centre, an outer perimeter, a travel move and a
// second outer perimeter; the second layer holds one perimeter at Y 80.
constexpr const char* previewGCode = R"(G90
M82
G92 E0
;LAYER_CHANGE
;Z:0.2
G1 Z0.2 F600
G1 X60 Y117.5
;TYPE:Bridge infill
G1 X175 Y117.5 E5
;TYPE:External perimeter
G1 X175 Y60 E7
G1 X60 Y60 E9
G0 X60 Y170
G1 X175 Y170 E12
;LAYER_CHANGE
;Z:0.4
G1 Z0.4
G0 X60 Y80
;TYPE:Perimeter
G1 X175 Y80 E15
; estimated printing time (normal mode) = 1m 30s
)";

struct Rgb {
    int r, g, b;
};
Rgb at(const QImage& image, QPointF point)
{
    const QRgb c = image.pixel(static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())));
    return {qRed(c), qGreen(c), qBlue(c)};
}
int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
// The pixel within `radius` of point closest to the colour, and how far it is from it.
int nearest(const QImage& image, QPointF point, Rgb color, int radius = 2)
{
    int best = 256;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            best = std::min(best, distance(at(image, point + QPointF(dx, dy)), color));
    return best;
}
Rgb kindColor(float r, float g, float b)
{
    return {static_cast<int>(std::lround(r * 255)), static_cast<int>(std::lround(g * 255)),
            static_cast<int>(std::lround(b * 255))};
}

class SceneCanvasWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new testing::ScratchFolder();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            std::filesystem::create_directories(scratch_->path() / name);
            ::setenv(name, (scratch_->path() / name).c_str(), 1);
        }
        store_ = new AppStore();
        engine_ = new QQmlApplicationEngine();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        engine_->setInitialProperties({{QStringLiteral("store"), QVariant::fromValue<QObject*>(store_)}});
        engine_->load(QUrl::fromLocalFile(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/plateview/PlateViewWindow.qml")));
        ASSERT_FALSE(engine_->rootObjects().isEmpty());
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
        ASSERT_TRUE(window_);
        canvas_ = window_->findChild<PlateCanvas*>(QStringLiteral("sceneCanvas"));
        ASSERT_TRUE(canvas_);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    static void TearDownTestSuite()
    {
        delete engine_;
        delete store_;
        delete scratch_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(canvas_);
        store_->closeModel();
        store_->setShowTravel(false);
        settle();
    }

    // Waits until the view rests (framing done, buffers handed over) and returns a fresh frame.
    static QImage settle(const char* name = nullptr)
    {
        QTest::qWait(30);
        PlateCoordinator* coordinator = canvas_->coordinator();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator->moving() && !coordinator->toolpathPending(); }, 10000));
        QImage image = window_->grabWindow();
        if (const char* folder = std::getenv("VELLOMAR_SCREENSHOTS"); folder && name)
            image.save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name) + ".png");
        return image;
    }
    static QPointF project(float x, float y, float z)
    {
        QVariant result;
        QMetaObject::invokeMethod(canvas_, "mapFrom3DScene", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, QVariant::fromValue(QVector3D(x, y, z))));
        const QVector3D p = result.value<QVector3D>();
        return {p.x(), p.y()};
    }
    // Opens a box of the given size at the bed centre and waits for it.
    static QString openBox(float x, float y, float z)
    {
        const std::filesystem::path path = scratch_->path() / ("box-" + std::to_string(++boxes_) + ".stl");
        store_->open(writeBox(path, x, y, z));
        EXPECT_TRUE(QTest::qWaitFor([] { return !store_->isLoadingModel() && !store_->objects().empty(); }, 10000));
        return selected();
    }
    static QString selected() { return store_->property("selectedObjectID").toString(); }
    static void click(QPointF press, QPointF release)
    {
        QTest::mousePress(window_, Qt::LeftButton, {}, press.toPoint());
        QTest::mouseMove(window_, release.toPoint());
        QTest::mouseRelease(window_, Qt::LeftButton, {}, release.toPoint());
        QTest::qWait(20);
    }
    static void slicePreview()
    {
        const std::filesystem::path engine = scratch_->path() / "fake-engine";
        const std::filesystem::path gcode = scratch_->path() / "preview.gcode";
        writeFile(gcode, previewGCode);
        writeFile(engine, "#!/bin/sh\ncp '" + gcode.string() + "' \"$3\"\n", true);
        ScopedEnvironment use("VELLOMAR_ENGINE", engine.string());
        store_->slice();
        ASSERT_TRUE(QTest::qWaitFor([] { return !store_->isSlicing(); }, 20000));
        ASSERT_TRUE(store_->gcode()) << store_->property("errorMessage").toString().toStdString();
    }

    static inline testing::ScratchFolder* scratch_ = nullptr;
    static inline AppStore* store_ = nullptr;
    static inline QQmlApplicationEngine* engine_ = nullptr;
    static inline QQuickWindow* window_ = nullptr;
    static inline PlateCanvas* canvas_ = nullptr;
    static inline int boxes_ = 0;
};

TEST_F(SceneCanvasWindow, BedIsADarkSlabWithAnOrangeOutline)
{
    const QImage image = settle("bed");
    const Rgb background = at(image, {2, 2});
    EXPECT_EQ(distance(background, {0x14, 0x16, 0x1b}), 0) << "the view's background is transparent";
    // Between grid lines near the bed centre: the lit slab, dark and cool.
    const Rgb slab = at(image, project(-5, 0, -5));
    EXPECT_LT(std::max({slab.r, slab.g, slab.b}), 70);
    EXPECT_GT(distance(slab, background), 3);
    // The outline's front edge: orange over the slab (alpha 0.85 × opacity 0.9).
    const QPointF front = project(0, 0.04f, 115.5f);
    int orange = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        const Rgb c = at(image, front + QPointF(0, dy));
        if (c.r > 150 && c.r > c.g + 40 && c.g > c.b)
            ++orange;
    }
    EXPECT_GE(orange, 1) << "no orange outline at the bed's front edge";
    // Just outside the outline, towards the edge, the slab is dark again.
    const Rgb inside = at(image, project(0, 0, 100));
    EXPECT_LT(inside.r, 90);
}

TEST_F(SceneCanvasWindow, ObjectsTakeTheBaseColourAndTurnWarmerWhenSelected)
{
    const QString id = openBox(20, 20, 20);
    store_->clearSelection();
    const QImage base = settle("object-base");
    const QPointF top = project(0, 20, 0);
    const Rgb plain = at(base, top);
    EXPECT_GT(plain.r, 90) << "the top face is lit";
    EXPECT_LE(std::abs(plain.r - plain.b), 25) << "the base colour is a neutral grey";
    store_->selectObject(id);
    const QImage selected = settle("object-selected");
    const Rgb warm = at(selected, top);
    EXPECT_GT(warm.r - warm.b, plain.r - plain.b + 20);
    EXPECT_GE(warm.r, plain.r);
}

TEST_F(SceneCanvasWindow, ToolpathLinesShowTheirKindColoursUnlit)
{
    openBox(20, 20, 20);
    slicePreview();
    store_->setLayerIndex(2);
    const QImage image = settle("preview");
    const Rgb bridge = kindColor(0.36f, 0.94f, 0.78f);
    const Rgb outer = kindColor(1.00f, 0.62f, 0.22f);
    const Rgb perimeter = kindColor(1.00f, 0.42f, 0.19f);
    const Rgb travel = kindColor(0.24f, 0.27f, 0.33f);
    // The same colour along lines of both directions and both ends of the bed: unlit, unshadowed.
    EXPECT_LE(nearest(image, project(-30, 0.2f, 0), bridge), 2);
    EXPECT_LE(nearest(image, project(30, 0.2f, 0), bridge), 2);
    EXPECT_LE(nearest(image, project(57.5f, 0.2f, 30), outer), 2);    // along z
    EXPECT_LE(nearest(image, project(0, 0.2f, 57.5f), outer), 2);     // along x, near the viewer
    EXPECT_LE(nearest(image, project(0, 0.4f, 37.5f), perimeter), 2); // the second layer
    // The object is hidden while the preview is shown.
    EXPECT_GT(nearest(image, project(0, 20, 0), {200, 200, 205}, 1), 60);
    // Travel only when switched on.
    const QPointF move = project(-57.5f, 0.2f, -30);
    EXPECT_GT(nearest(image, move, travel, 1), 6);
    store_->setShowTravel(true);
    const QImage withTravel = settle("preview-travel");
    EXPECT_LE(nearest(withTravel, move, travel, 1), 2);
    // One layer shown: the second layer's perimeter goes, the first layer stays.
    store_->setLayerIndex(1);
    const QImage oneLayer = settle("preview-one-layer");
    EXPECT_GT(nearest(oneLayer, project(0, 0.4f, 37.5f), perimeter, 1), 20);
    EXPECT_LE(nearest(oneLayer, project(-30, 0.2f, 0), bridge), 2);
}

TEST_F(SceneCanvasWindow, ClicksSelectObjectsAndEmptyBedClears)
{
    const QString id = openBox(30, 30, 30);
    store_->clearSelection();
    settle("picking");
    const QPointF object = project(0, 30, 0);
    const QPointF bed = project(-20, 0, 20);
    ASSERT_TRUE(QRectF(0, 0, window_->width(), window_->height()).contains(bed));
    click(object, object);
    EXPECT_EQ(selected(), id);
    click(bed, bed);
    EXPECT_TRUE(selected().isEmpty());
    // 4 points apart (distance² = 16) is a drag, 3 apart still a click.
    click(object, object + QPointF(4, 0));
    EXPECT_TRUE(selected().isEmpty());
    settle();
    click(project(0, 30, 0), project(0, 30, 0) + QPointF(0, 3));
    EXPECT_EQ(selected(), id);
}

TEST_F(SceneCanvasWindow, PlaceOnFaceReportsTheClickedFacesNormal)
{
    const QString id = openBox(30, 30, 30);
    store_->beginPlaceOnFace();
    ASSERT_TRUE(store_->isPlacingOnFace());
    settle();
    EXPECT_EQ(canvas_->cursor().shape(), Qt::CrossCursor);
    QSignalSpy placed(canvas_, &PlateCanvas::placeOnFaceRequested);
    const QPointF bed = project(-20, 0, 20);
    click(bed, bed); // nothing happens on the bed; the mode stays on
    EXPECT_TRUE(placed.isEmpty());
    EXPECT_TRUE(store_->isPlacingOnFace());
    const QPointF top = project(0, 30, 0);
    click(top, top);
    ASSERT_EQ(placed.count(), 1);
    EXPECT_EQ(placed[0][0].toString(), id);
    EXPECT_EQ(placed[0][1].toReal(), 0.0);
    EXPECT_EQ(placed[0][2].toReal(), 0.0);
    EXPECT_EQ(placed[0][3].toReal(), 1.0);
    settle();
    EXPECT_NE(canvas_->cursor().shape(), Qt::CrossCursor);
}

TEST_F(SceneCanvasWindow, ClicksPassOverToolpathLines)
{
    const QString id = openBox(20, 20, 20);
    slicePreview();
    settle();
    EXPECT_EQ(selected(), id);
    const QPointF line = project(-30, 0.2f, 0); // on the bridge
    click(line, line);
    EXPECT_TRUE(selected().isEmpty());
}

} // namespace
} // namespace vellomar

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
