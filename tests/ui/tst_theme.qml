import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import Vellomar.Ui

// The shared view pieces: a long StatLine value, a stroked glass panel over a control, the brand
// mark's corners and fallback, and digits of equal width for the read-outs.
TestCase {
    id: testCase
    name: "Theme"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: statLine
        StatLine {
            width: 200
            label: "Toolpath moves"
            value: "a value far too long to fit on one line beside its label"
        }
    }
    Component {
        id: panelOverButton
        Window {
            width: 200
            height: 100
            visible: true
            id: panelWindow
            property int clicks: 0
            GlassPanel {
                anchors.fill: parent
                stroke: true
                Button {
                    anchors.fill: parent
                    onClicked: panelWindow.clicks++
                }
            }
        }
    }
    Component {
        id: brandMark
        BrandMark {}
    }

    function test_longStatLineValueIsCutOnOneLine() {
        const line = createTemporaryObject(statLine, testCase);
        const value = TestSupport.find(line, "value");
        verify(value.truncated);
        compare(value.lineCount, 1);
        verify(value.x >= 18 + line.children[0].implicitWidth - 0.5);
        verify(!line.children[0].truncated);
    }

    function test_strokedPanelLetsClicksThrough() {
        const window = createTemporaryObject(panelOverButton, testCase);
        waitForRendering(window.contentItem);
        mouseClick(window.contentItem, 100, 50);
        mouseClick(window.contentItem, 1, 1); // on the border itself
        compare(window.clicks, 2);
    }

    function test_brandMarkCornersAndFallback() {
        const mark = createTemporaryObject(brandMark, testCase, { "size": 24 });
        compare(mark.cornerRadius, 5.28);
        tryCompare(mark, "showsFallback", false);
        const missing = createTemporaryObject(brandMark, testCase, { "size": 28, "iconSource": "qrc:/no/such/icon.svg" });
        tryCompare(missing, "showsFallback", true);
    }

    FontMetrics {
        id: interfaceFont
    }
    function test_readoutDigitsHaveEqualWidths() {
        const widths = [];
        for (let digit = 0; digit <= 9; ++digit)
            widths.push(interfaceFont.advanceWidth(String(digit)));
        for (let i = 1; i < widths.length; ++i)
            compare(widths[i], widths[0], "digit " + i);
    }
}
