import QtQuick
import QtTest
import Vellomar.Store
import Vellomar.Ui

// The preview's pieces (layer bar, legend, right panel with cost and send), the settings sheet and
// the start-up arguments.
TestCase {
    id: testCase
    name: "Preview"
    when: windowShown

    property var win

    Component {
        id: mainComponent
        Main {}
    }
    SignalSpy {
        id: slicingSpy
        target: AppStore
        signalName: "isSlicingChanged"
    }
    function item(name) {
        const found = TestSupport.find(win, name);
        verify(found !== null, "no item " + name);
        return found;
    }
    function useEngine(options) {
        const folder = TestSupport.folder("engine");
        TestSupport.setEnv("VELLOMAR_ENGINE", TestSupport.engine(folder, options || {}));
        AppStore.refreshAvailability();
        tryCompare(AppStore, "engineAvailable", true);
    }
    function sliceBox(layers) {
        useEngine({ "layers": layers });
        const folder = TestSupport.folder("preview");
        AppStore.open(TestSupport.box(folder, "part.stl", 20, 20, 20));
        tryCompare(AppStore, "isLoadingModel", false);
        AppStore.slice(false);
        tryCompare(AppStore, "isSlicing", false, 10000);
        verify(AppStore.hasGCode, AppStore.errorMessage);
        // The right panel fades in with the preview; until its first frame it is not visible.
        tryCompare(item("rightPanel"), "opacity", 1);
    }

    function initTestCase() {
        win = mainComponent.createObject(testCase);
        verify(win !== null);
        win.requestActivate();
        tryCompare(win, "active", true);
        waitForRendering(win.contentItem);
    }
    function cleanupTestCase() {
        win.destroy();
    }
    function init() {
        TestSupport.unsetEnv("VELLOMAR_LAYER");
        AppStore.showSettings = false;
        AppStore.closeModel();
        AppStore.selectFilament("pla");
        AppStore.setSpoolGrams(1000);
        AppStore.setTypedPrice(0);
        AppStore.errorMessage = "";
    }

    function test_layerBarRoundsTheLayerAndCountsLayers() {
        TestSupport.setEnv("VELLOMAR_LAYER", "12.5");
        sliceBox(20);
        compare(AppStore.layerIndex, 12.5);
        compare(item("layerReadout").text, "13 / 20");
        const slider = item("layerSlider");
        compare(slider.from, 1);
        compare(slider.to, 20);
        compare(slider.stepSize, 1);
        compare(slider.maximumValue, 20);
        AppStore.layerIndex = 20;
        compare(item("layerReadout").text, "20 / 20");
        compare(item("layersLine").value, "20");
    }

    function test_aOneLayerDocumentReadsOneOfOne() {
        sliceBox(1);
        compare(item("layerReadout").text, "1 / 1");
        compare(item("layerSlider").to, 1);
    }

    function test_legendShowsTheSixKindsInOrder() {
        sliceBox(2);
        const legend = item("legend");
        const labels = [];
        for (let i = 0; i < legend.children.length; ++i) {
            const cell = legend.children[i];
            if (cell.modelData !== undefined)
                labels.push(cell.modelData.label);
        }
        compare(labels, ["External perimeter", "Perimeter", "Solid infill", "Infill", "Support", "Bridge"]);
    }

    function test_rightPanelFiguresCostAndHints() {
        sliceBox(3);
        compare(item("timeText").text, "1m 30s");
        compare(item("filamentLine").value, "≈ 1.2 g · 0.4 m");
        compare(item("movesLine").value, Fmt.grouped(AppStore.gcodeToolpathMoves));
        compare(item("layerHeightLine").value, "0.20 mm");
        verify(item("sliceTimeLine").visible);
        verify(!item("trimmedTag").visible);
        // No price: the cost is a dash and the hint asks for the sliced filament's price.
        compare(item("costText").text, "—");
        compare(item("costHint").text, "Set a Generic PLA price to see cost");
        verify(!item("priceNote").visible);
        // A price: the cost of 1.2 g at 25 per kg, with the price note.
        AppStore.setTypedPrice(25);
        compare(item("costText").text, Fmt.currency(25 * 1.2 / 1000));
        compare(item("priceNote").text, "at " + Fmt.currency(25) + "/kg");
        verify(!item("costHint").visible);
        // Another filament chosen after the slice: the cost stays with PLA's price.
        AppStore.selectFilament("petg");
        compare(item("costText").text, Fmt.currency(25 * 1.2 / 1000));
        AppStore.selectFilament("pla");
        AppStore.setTypedPrice(0);
        AppStore.selectFilament("petg");
        compare(item("costHint").text,
                "This plate was sliced with Generic PLA — set its price, or re-slice with Generic PETG");
        verify(item("modifiedTag").visible);
        // Without the sender the send button is off and says why.
        if (!AppStore.senderAvailable) {
            verify(!item("sendButton").enabled);
            compare(item("sendButton").help, "Draymoor Sender isn’t installed");
        }
        verify(item("revealButton").enabled);
    }

    function test_settingsSheet() {
        TestSupport.setEnv("VELLOMAR_ENGINE", "/nonexistent/quenlo-slicer-engine");
        AppStore.refreshAvailability();
        tryCompare(AppStore, "engineAvailable", false);
        mouseClick(item("settingsButton"));
        const sheet = item("settingsSheet");
        tryCompare(sheet, "opened", true);
        compare(item("enginePath").text, "quenlo-slicer-engine not found");
        compare(item("enginePath").color, Theme.coral);
        compare(item("sheetSubtitle").text, "Headless libslic3r · native " + AppStore.processorArchitecture);
        verify(item("creditLine").text.startsWith("Slicing core: PrusaSlicer"));

        // The stepper runs from 1 to the processor count and opens on the store's default.
        const stepper = item("threadsStepper");
        compare(stepper.from, 1);
        compare(stepper.to, AppStore.processorCount);
        compare(stepper.value, Math.max(AppStore.processorCount - 1, 1));
        for (let i = 0; i < AppStore.processorCount + 2; ++i)
            mouseClick(item("stepperUp"));
        compare(AppStore.threads, AppStore.processorCount);
        for (let i = 0; i < AppStore.processorCount + 2; ++i)
            mouseClick(item("stepperDown"));
        compare(AppStore.threads, 1);

        // The travel switch is the store's, shared with the right panel's.
        const travel = item("travelDefaultSwitch");
        const before = AppStore.showTravel;
        mouseClick(travel);
        compare(AppStore.showTravel, !before);
        compare(item("travelSwitch").checked, !before);
        AppStore.showTravel = before;
        compare(travel.checked, before);

        const token = AppStore.resetToken;
        mouseClick(item("resetCameraButton"));
        compare(AppStore.resetToken, token + 1);

        // Return closes the sheet.
        TestSupport.key(win, Qt.Key_Return, 0);
        tryCompare(sheet, "opened", false);
        compare(AppStore.showSettings, false);

        // With an engine the sheet shows its path in the secondary colour.
        useEngine();
        AppStore.showSettings = true;
        tryCompare(sheet, "opened", true);
        compare(item("enginePath").text, AppStore.enginePath);
        compare(item("enginePath").color, Theme.textSecondary);
        mouseClick(item("doneButton"));
        tryCompare(sheet, "opened", false);
    }

    function test_startupArguments() {
        useEngine({ "layers": 2 });
        const folder = TestSupport.folder("startup");
        const model = TestSupport.box(folder, "start.stl", 10, 10, 10).toString().replace("file://", "");
        // "--slice" alone opens nothing and slices nothing.
        slicingSpy.clear();
        TestSupport.startup(["--slice"]);
        compare(AppStore.objectCount, 0);
        wait(50);
        compare(slicingSpy.count, 0);
        // A dash option, one model and "--slice": the model opens and slices once.
        TestSupport.startup(["-style", model, "--slice"]);
        compare(AppStore.objectCount, 1);
        tryCompare(AppStore, "hasGCode", true, 10000);
        tryCompare(AppStore, "isSlicing", false, 10000);
        compare(slicingSpy.count, 2); // started, finished
        // Arguments are ignored once objects are on the plate.
        TestSupport.startup([model, "--slice"]);
        compare(AppStore.objectCount, 1);
        wait(100);
        compare(slicingSpy.count, 2);
    }
}
