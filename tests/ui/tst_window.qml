import QtQuick
import QtTest
import Vellomar.Store
import Vellomar.Ui

// The main window against the real store: what shows in each state, the engine badge and the
// Slice button following the engine, the menu's disabled rules, the count badge and the alert.
TestCase {
    id: testCase
    name: "Window"
    when: windowShown

    property var win
    property string engineFolder

    Component {
        id: mainComponent
        Main {}
    }

    function item(name) {
        const found = TestSupport.find(win, name);
        verify(found !== null, "no item " + name);
        return found;
    }
    function menuItem(name) {
        const found = TestSupport.find(win.menuBar, name);
        verify(found !== null, "no menu item " + name);
        return found;
    }
    function useEngine(options) {
        engineFolder = TestSupport.folder("engine");
        TestSupport.setEnv("VELLOMAR_ENGINE", TestSupport.engine(engineFolder, options || {}));
        AppStore.refreshAvailability();
        tryCompare(AppStore, "engineAvailable", true);
    }
    function noEngine() {
        TestSupport.setEnv("VELLOMAR_ENGINE", "/nonexistent/quenlo-slicer-engine");
        AppStore.refreshAvailability();
        tryCompare(AppStore, "engineAvailable", false);
    }
    function openBoxes(count) {
        const folder = TestSupport.folder("boxes");
        for (let i = 0; i < count; ++i)
            AppStore.open(TestSupport.box(folder, "box" + i + ".stl", 10, 10, 10));
        tryCompare(AppStore, "isLoadingModel", false);
    }
    function sliceAndWait() {
        AppStore.slice(false);
        tryCompare(AppStore, "isSlicing", false, 10000);
        verify(AppStore.hasGCode, AppStore.sliceStage + " " + AppStore.errorMessage);
    }

    function initTestCase() {
        win = mainComponent.createObject(testCase);
        verify(win !== null);
        win.requestActivate();
        tryCompare(win, "active", true);
        waitForRendering(win.contentItem);
    }
    function cleanupTestCase() {
        if (AppStore.isSlicing)
            AppStore.cancelSlice();
        win.destroy();
    }
    function init() {
        if (AppStore.isSlicing) {
            AppStore.cancelSlice();
            tryCompare(AppStore, "isSlicing", false, 10000);
        }
        AppStore.closeModel();
        AppStore.errorMessage = "";
        useEngine();
    }

    function test_visibilityTable() {
        // Empty plate.
        verify(item("emptyStateCard").visible);
        compare(item("emptyTitle").text, "Drop a model here");
        verify(item("openButton").visible);
        verify(!item("emptySpinner").visible);
        verify(!item("hintPill").visible);
        verify(!item("placeOnFaceBanner").visible);
        tryCompare(item("rightPanel"), "visible", false);
        verify(!item("layerBar").visible);
        tryCompare(item("slicingPill"), "visible", false);

        // A model loading: neither card nor hint.
        const folder = TestSupport.folder("visibility");
        AppStore.open(TestSupport.box(folder, "part.stl", 20, 20, 20));
        verify(AppStore.isLoadingModel);
        verify(!item("emptyStateCard").visible);
        verify(!item("hintPill").visible);
        verify(!item("placeOnFaceBanner").visible);

        // Loaded: the hint.
        tryCompare(AppStore, "isLoadingModel", false);
        verify(item("hintPill").visible);
        compare(item("hintText").text, "Drag to orbit · scroll to zoom · Ctrl+↩ to slice");
        tryCompare(item("hintPill").anchors, "bottomMargin", 28);

        // Place on face: the banner instead.
        AppStore.beginPlaceOnFace();
        verify(AppStore.isPlacingOnFace);
        verify(!item("hintPill").visible);
        tryCompare(item("placeOnFaceBanner"), "opacity", 1);
        compare(item("bannerText").text, "Click a face to lay it flat · Esc to cancel");
        mouseClick(item("bannerCancel"));
        verify(!AppStore.isPlacingOnFace);
        verify(item("hintPill").visible);

        // Slicing without a preview: the pill at 28, the hint lifted to 108.
        useEngine({ "sleep": 1.5, "layers": 3 });
        AppStore.slice(false);
        verify(AppStore.isSlicing);
        tryCompare(item("slicingPill"), "opacity", 1);
        compare(item("slicingPill").anchors.bottomMargin, 28);
        tryCompare(item("hintPill").anchors, "bottomMargin", 108);
        compare(item("stageText").text, AppStore.sliceStage);
        tryCompare(AppStore, "isSlicing", false, 10000);

        // The preview: right panel and layer bar, no card, hint or banner.
        verify(AppStore.hasGCode);
        tryCompare(item("rightPanel"), "opacity", 1);
        verify(item("layerBar").visible);
        verify(!item("emptyStateCard").visible);
        verify(!item("hintPill").visible);
        verify(!item("placeOnFaceBanner").visible);
        tryCompare(item("slicingPill"), "visible", false);

        // Slicing with the preview kept (the automatic re-slice after a speed change): the pill at 82.
        AppStore.setSpeedScale(1.2);
        tryCompare(AppStore, "isSlicing", true, 5000);
        verify(AppStore.hasGCode);
        tryCompare(item("slicingPill"), "opacity", 1);
        tryCompare(item("slicingPill").anchors, "bottomMargin", 82);
        tryCompare(AppStore, "isSlicing", false, 10000);
    }

    function test_slicingPillReadsSlicingWithoutAStageAndCountsSeconds() {
        openBoxes(1);
        useEngine({ "sleep": 2.2 });
        AppStore.slice(false);
        tryCompare(item("timingText"), "text", "1s · AnkerMake M5", 3000);
        tryCompare(item("timingText"), "text", "2s · AnkerMake M5", 3000);
        tryCompare(AppStore, "isSlicing", false, 10000);
        // With no stage text the pill says "Slicing".
        compare(item("stageText").text, AppStore.sliceStage !== "" ? AppStore.sliceStage : "Slicing");
    }

    function test_engineBadgeAndSliceFollowTheEngine() {
        openBoxes(1);
        const slice = item("sliceButton");
        verify(slice.enabled);
        compare(item("engineBadgeText").text, "Engine");
        compare(item("engineDot").color, Theme.mint);

        noEngine();
        compare(item("engineBadgeText").text, "No engine");
        compare(item("engineDot").color, Theme.coral);
        verify(!slice.enabled);
        verify(!menuItem("sliceModelItem").enabled);
        // Ctrl+Return does nothing without an engine.
        TestSupport.key(win, Qt.Key_Return, Qt.ControlModifier);
        verify(!AppStore.isSlicing);

        useEngine();
        compare(item("engineBadgeText").text, "Engine");
        verify(slice.enabled);
        TestSupport.key(win, Qt.Key_Return, Qt.ControlModifier);
        verify(AppStore.isSlicing);
        compare(slice.text, "Slicing");
        verify(!slice.enabled);
        tryCompare(AppStore, "isSlicing", false, 10000);
        compare(slice.text, "Slice");
        // Ctrl+Enter on the keypad slices as well.
        TestSupport.key(win, Qt.Key_Enter, Qt.ControlModifier | Qt.KeypadModifier);
        verify(AppStore.isSlicing);
        tryCompare(AppStore, "isSlicing", false, 10000);
    }

    // An object larger than the printer is marked in its row, and Slice (button, menu, Ctrl+Return)
    // waits until it fits: a smaller printer bed can make a fitting object too large.
    function test_anObjectLargerThanThePrinterBlocksSlice() {
        const folder = TestSupport.folder("oversized");
        AppStore.open(TestSupport.box(folder, "slab.stl", 230, 230, 10));
        tryCompare(AppStore, "isLoadingModel", false);
        verify(AppStore.plateFitsPrinter);
        verify(item("sliceButton").enabled);
        verify(!item("tooLargeNote").visible);

        AppStore.selectPrinter("m5c"); // a 220 × 220 bed
        verify(!AppStore.plateFitsPrinter);
        tryCompare(item("tooLargeNote"), "visible", true);
        compare(item("tooLargeNote").text, "Larger than the AnkerMake M5C’s build volume");
        verify(!item("sliceButton").enabled);
        verify(!menuItem("sliceModelItem").enabled);
        TestSupport.key(win, Qt.Key_Return, Qt.ControlModifier);
        verify(!AppStore.isSlicing);

        AppStore.selectPrinter("m5");
        tryCompare(item("tooLargeNote"), "visible", false);
        verify(item("sliceButton").enabled);
    }

    function test_menuDisabledRules() {
        // An empty plate.
        verify(menuItem("addModelItem").enabled);
        verify(menuItem("closePlateItem").enabled);
        verify(menuItem("resetCameraItem").enabled);
        verify(!menuItem("removeSelectedItem").enabled);
        verify(!menuItem("sliceModelItem").enabled);
        verify(!menuItem("cancelSlicingItem").enabled);
        verify(!menuItem("backToModelItem").enabled);
        verify(!menuItem("placeOnFaceItem").enabled);
        verify(!menuItem("cancelPlaceOnFaceItem").enabled);
        verify(!menuItem("revealItem").enabled);
        verify(!menuItem("sendItem").enabled);

        // A model loading, then loaded and selected.
        const folder = TestSupport.folder("menu");
        AppStore.open(TestSupport.box(folder, "part.stl", 20, 20, 20));
        verify(!menuItem("sliceModelItem").enabled);
        tryCompare(AppStore, "isLoadingModel", false);
        verify(menuItem("sliceModelItem").enabled);
        verify(menuItem("removeSelectedItem").enabled);
        verify(menuItem("placeOnFaceItem").enabled);
        AppStore.beginPlaceOnFace();
        verify(menuItem("cancelPlaceOnFaceItem").enabled);
        menuItem("cancelPlaceOnFaceItem").triggered();
        verify(!AppStore.isPlacingOnFace);

        // While slicing: Slice Model off, Cancel Slicing on.
        useEngine({ "sleep": 1.0 });
        menuItem("sliceModelItem").triggered();
        verify(AppStore.isSlicing);
        verify(!menuItem("sliceModelItem").enabled);
        verify(menuItem("cancelSlicingItem").enabled);
        tryCompare(AppStore, "isSlicing", false, 10000);

        // With a preview: Back to Model and Reveal on, Place on Face off even with a selection;
        // Send needs the sender as well.
        verify(AppStore.hasGCode);
        verify(menuItem("backToModelItem").enabled);
        verify(menuItem("revealItem").enabled);
        verify(AppStore.selectedObjectID !== "");
        verify(!menuItem("placeOnFaceItem").enabled);
        compare(menuItem("sendItem").enabled, AppStore.senderAvailable);
        // Ctrl+Shift+B goes back to the model.
        TestSupport.key(win, Qt.Key_B, Qt.ControlModifier | Qt.ShiftModifier);
        verify(!AppStore.hasGCode);
        verify(!menuItem("backToModelItem").enabled);

        // Ctrl+0 re-frames the camera each time it is pressed.
        const token = AppStore.resetToken;
        TestSupport.key(win, Qt.Key_0, Qt.ControlModifier);
        TestSupport.key(win, Qt.Key_0, Qt.ControlModifier);
        compare(AppStore.resetToken, token + 2);
    }

    function test_escapeLeavesPlaceOnFaceAndOtherwiseDoesNothing() {
        openBoxes(1);
        TestSupport.key(win, Qt.Key_Escape, 0);
        verify(!AppStore.isPlacingOnFace);
        compare(AppStore.objectCount, 1);
        AppStore.beginPlaceOnFace();
        verify(AppStore.isPlacingOnFace);
        TestSupport.key(win, Qt.Key_Escape, 0);
        verify(!AppStore.isPlacingOnFace);
    }

    function test_topBarNameAndCountBadge() {
        verify(!item("modelName").visible);
        openBoxes(1);
        verify(item("modelName").visible);
        compare(item("modelName").text, "box0");
        verify(!item("objectCountBadge").visible);
        openBoxes(2);
        verify(item("objectCountBadge").visible);
        compare(item("objectCountText").text, "3");
        // A very long name is cut in the middle and never wider than 220.
        const folder = TestSupport.folder("long");
        AppStore.open(TestSupport.box(folder, "a-very-long-model-name-that-goes-on-and-on-and-on-and-on-for-ever.stl", 5, 5, 5));
        tryCompare(AppStore, "isLoadingModel", false);
        verify(item("modelName").width <= 220);
        compare(item("modelName").elide, Text.ElideMiddle);
        verify(item("modelName").truncated);
    }

    function test_errorAlertClearsTheMessage() {
        const alert = item("errorAlert");
        AppStore.errorMessage = "Something went wrong.";
        tryCompare(alert, "opened", true);
        compare(TestSupport.find(alert, "alertTitle").text, "Vellomar Slicer");
        compare(TestSupport.find(alert, "alertMessage").text, "Something went wrong.");
        mouseClick(TestSupport.find(alert, "alertOK"));
        tryCompare(alert, "opened", false);
        compare(AppStore.errorMessage, "");
        // The same message can be raised again.
        AppStore.errorMessage = "Something went wrong.";
        tryCompare(alert, "opened", true);
        TestSupport.key(win, Qt.Key_Escape, 0);
        tryCompare(alert, "opened", false);
        compare(AppStore.errorMessage, "");
    }

    function test_dropsOpenFileURLsAndRefuseEverythingElse() {
        const drop = item("dropArea");
        compare(drop.keys, ["text/uri-list"]);
        // What a drop of three files hands to the store.
        const folder = TestSupport.folder("drop");
        for (let i = 0; i < 3; ++i)
            AppStore.open(TestSupport.box(folder, "d" + i + ".stl", 5, 5, 5));
        compare(AppStore.objectCount, 3);
        // A URL that is not a local file never becomes a path.
        AppStore.open("https://example.org/part.stl");
        compare(AppStore.objectCount, 3);
        verify(AppStore.errorMessage.indexOf("isn’t a file on this computer") >= 0);
    }
}
