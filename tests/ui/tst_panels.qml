import QtQuick
import QtTest
import Vellomar.Store
import Vellomar.Ui

// The left panel: the filament price row's commit logic, the object settings read-outs and chips,
// the placement ranges and the model facts.
TestCase {
    id: testCase
    name: "Panels"
    when: windowShown

    property var win

    Component {
        id: mainComponent
        Main {}
    }
    function item(name) {
        const found = TestSupport.find(win, name);
        verify(found !== null, "no item " + name);
        return found;
    }
    function field() {
        return item("priceField");
    }
    function leaveField() {
        item("contentView").forceActiveFocus();
        verify(!field().activeFocus);
    }
    function typeIntoField(text) {
        field().forceActiveFocus();
        field().selectAll();
        if (text === "")
            TestSupport.key(win, Qt.Key_Backspace, 0);
        else
            TestSupport.type(win, text);
    }
    function pressSpool(label) {
        const picker = item("spoolPicker");
        for (let i = 0; i < picker.segments.length; ++i)
            if (picker.segments[i].label === label) {
                mouseClick(picker, picker.width * (i + 0.5) / picker.segments.length, picker.height / 2);
                return;
            }
        fail("no segment " + label);
    }
    function openBox(x, y, z) {
        const folder = TestSupport.folder("panel-box");
        AppStore.open(TestSupport.box(folder, "part.stl", x, y, z));
        tryCompare(AppStore, "isLoadingModel", false);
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
        leaveField();
        AppStore.closeModel();
        AppStore.selectPrinter("m5");
        AppStore.selectFilament("pla");
        AppStore.setSpoolGrams(1000);
        AppStore.setTypedPrice(0);
        item("contentView").forceSyncPriceText(false);
        AppStore.errorMessage = "";
    }

    function test_priceRow_data() {
        return [
            { tag: "decimal comma", typed: "24,99", stored: 24.99, field: "24.99", error: "" },
            { tag: "currency and spaces", typed: "$ 24.99", stored: 24.99, field: "24.99", error: "" },
            { tag: "not a price", typed: "abc", stored: 0, field: "abc", error: "Not a price — try 24.99" },
            { tag: "too large", typed: "250000", stored: 0, field: "250000", error: "That price is too large" },
            { tag: "the largest price", typed: "100000", stored: 100000, field: "100000.00", error: "" },
        ];
    }
    function test_priceRow(row) {
        typeIntoField(row.typed);
        TestSupport.key(win, Qt.Key_Return, 0);
        compare(item("contentView").priceError, row.error);
        compare(field().text, row.field);
        compare(AppStore.currentPricePerKg, row.stored);
        compare(item("priceMessage").text, row.error !== "" ? row.error
                : "Type what you paid for the spool — the cost updates without re-slicing.");
        compare(String(field().background.border.color), String(row.error !== "" ? Qt.rgba(0.93, 0.52, 0.18, 0.75)
                                                                                  : Qt.rgba(0, 0, 0, 0)));
        if (row.error !== "") {
            // Typing any other character removes the message.
            TestSupport.type(win, "1");
            compare(item("contentView").priceError, "");
        }
    }

    function test_leavingTheFieldCommits() {
        typeIntoField("abc");
        leaveField();
        compare(item("priceMessage").text, "Not a price — try 24.99");
        typeIntoField("30");
        leaveField();
        compare(AppStore.currentPricePerKg, 30);
        compare(item("pricePerKg").text, Fmt.currency(30) + " / kg");
    }

    function test_clearingTheFieldRemovesThePrice() {
        AppStore.setTypedPrice(20);
        item("contentView").forceSyncPriceText(false);
        typeIntoField("");
        typeIntoField("");
        TestSupport.key(win, Qt.Key_Return, 0);
        compare(AppStore.currentPricePerKg, 0);
        compare(field().text, "");
        compare(item("pricePerKg").text, "No price set");
    }

    function test_halfKilogramSpoolShowsItsOwnPrice() {
        typeIntoField("24,99");
        TestSupport.key(win, Qt.Key_Return, 0);
        leaveField();
        pressSpool("0.5 kg");
        compare(AppStore.spoolGrams, 500);
        compare(AppStore.currentPricePerKg, 24.99);
        compare(field().text, Fmt.fixed(24.99 / 1000 * 500, 2));
    }

    function test_spoolSwitchKeepsTheCommitsError() {
        typeIntoField("abc");
        pressSpool("0.5 kg");
        compare(AppStore.spoolGrams, 500);
        compare(item("contentView").priceError, "Not a price — try 24.99");
        compare(item("priceMessage").text, "Not a price — try 24.99");
    }

    function test_filamentSwitchCommitsTheTypedPriceFirst() {
        typeIntoField("30");
        item("contentView").chooseFilament("petg");
        compare(AppStore.filamentId, "petg");
        compare(AppStore.filamentPricePerKg["pla"], 30);
        compare(field().text, ""); // PETG has no price yet
        compare(item("contentView").priceError, "");
        // An invalid entry keeps its message across the switch.
        typeIntoField("abc");
        item("contentView").chooseFilament("pla");
        compare(item("contentView").priceError, "Not a price — try 24.99");
        compare(field().text, "30.00");
    }

    function test_typingIsNotOverwrittenBySpoolChangesElsewhere() {
        typeIntoField("12");
        AppStore.setSpoolGrams(750);
        compare(field().text, "12");
        leaveField();
    }

    function test_objectSettingsReadouts() {
        // Nothing selected: the per-object block and placement are off, acceleration and brim work.
        compare(item("objectSettingsName").text, "Select an object");
        verify(!item("perObjectBlock").enabled);
        verify(!item("xRow").enabled);
        verify(!item("spinRow").enabled);
        verify(!item("centerButton").enabled);
        verify(!item("placeOnFaceButton").enabled);
        compare(TestSupport.find(item("xRow"), "sliderX").from, -5);
        verify(item("accelerationSlider").enabled);
        verify(item("brimRow").enabled);
        verify(item("removeObjectButton").enabled === false);
        compare(item("objectsCount").text, "0");
        verify(item("startHint").visible);

        openBox(20, 20, 20);
        compare(item("objectSettingsName").text, "part");
        verify(item("perObjectBlock").enabled);
        AppStore.setInfill(37.9);
        compare(item("infillRow").readout, "37%");
        AppStore.setSpeedScale(0.995);
        compare(item("speedRow").readout, "100%");
        compare(item("speedNote").text, "Reduced for detail");
        AppStore.setSpeedScale(1.5);
        compare(item("speedNote").text, "Above profile speed");
        AppStore.setSpeedScale(1.0);
        compare(item("speedNote").text, "Profile speed");
        AppStore.selectFilament("tpu");
        compare(item("speedNote").text, "TPU — keep it slow");
        AppStore.discardGCode(); // no automatic re-slice from the speed changes

        AppStore.setLayerHeight(0.2004);
        verify(item("layerChip0.20").active);
        compare(item("layerHeightRow").readout, "0.20 mm");
        AppStore.setLayerHeight(0.25);
        verify(!item("layerChip0.10").active);
        verify(!item("layerChip0.20").active);
        verify(!item("layerChip0.30").active);
        mouseClick(item("layerChip0.30"));
        compare(AppStore.layerHeight, 0.3);

        AppStore.setAcceleration(2600);
        compare(item("accelerationRow").readout, "2600 mm/s²");
        compare(item("accelerationSlider").from, 500);
        compare(item("accelerationSlider").to, 5000);
        compare(item("accelerationSlider").stepSize, 250);
        compare(item("spinSlider").stepSize, 15);
        compare(item("spinSlider").to, 360);
        AppStore.setRotationZ(44.5);
        compare(item("spinReadout").text, "45°");
        compare(item("perimeterSpeed").text, "≈ " + Fmt.rounded(AppStore.perimeterSpeed) + " mm/s perimeter");
    }

    function test_positionRangeOnASmallBed() {
        openBox(228, 20, 10); // 2.5 mm of room on either side of the M5's 235 mm bed
        verify(AppStore.maxOffsetX < 5);
        const x = TestSupport.find(item("xRow"), "sliderX");
        compare(x.from, -5);
        compare(x.to, 5);
        const y = TestSupport.find(item("yRow"), "sliderY");
        compare(y.to, AppStore.maxOffsetY);
        AppStore.setOffsetY(-12.25);
        compare(item("yRow").readout, "-12.2 mm");
        AppStore.centerSelectedObject();
        compare(item("xRow").readout, "+0.0 mm");
    }

    function test_modelFacts() {
        compare(item("noModel").visible, true);
        openBox(20, 10, 5);
        const facts = item("modelFacts");
        function shown(name) {
            return TestSupport.find(facts.itemAt(AppStore.selectedObjectIndex), name);
        }
        compare(shown("trianglesLine").value, "12");
        compare(shown("sizeLine").value, "20.0 × 10.0 × 5.0 mm");
        verify(/^[0-9.,]+ (bytes|kB)$/.test(shown("fileLine").value), shown("fileLine").value);
        verify(!shown("plateLine").visible);
        verify(!item("noModel").visible);
        for (const name of ["trianglesLine", "sizeLine", "fileLine"])
            verify(!TestSupport.find(shown(name), "value").truncated, name + " is cut short");
        openBox(5, 5, 5);
        compare(item("objectsCount").text, "2");
        verify(shown("plateLine").visible);
        compare(shown("plateLine").value, "2 objects");
        AppStore.clearSelection();
        verify(item("noModel").visible);
        verify(!item("modelLoading").visible);
    }
}
