import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A whole-number stepper: the value right-aligned in a 22-wide box, then down and up buttons.
RowLayout {
    id: stepper
    property int from: 1
    property int to: 1
    property int value: 1
    property string accessibleName
    signal moved(int value)
    spacing: 6

    function step(delta) {
        const next = Math.min(to, Math.max(from, value + delta));
        if (next !== value)
            moved(next);
    }

    Label {
        objectName: "stepperValue"
        text: String(stepper.value)
        font.family: Theme.monoFamily
        font.pointSize: Theme.fontSize(12)
        font.weight: Font.DemiBold
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: 22
        Accessible.role: Accessible.SpinBox
        Accessible.name: stepper.accessibleName
        Accessible.description: "from " + stepper.from + " to " + stepper.to
        Accessible.onIncreaseAction: stepper.step(1)
        Accessible.onDecreaseAction: stepper.step(-1)
        // Read over AT-SPI as a value with its range.
        readonly property real minimumValue: stepper.from
        readonly property real maximumValue: stepper.to
        readonly property real currentValue: stepper.value
    }
    Rectangle {
        implicitWidth: 36
        implicitHeight: 20
        radius: 5
        color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.12)
        Row {
            anchors.fill: parent
            Repeater {
                model: [{ "label": "−", "delta": -1, "name": "Fewer threads" }, { "label": "+", "delta": 1, "name": "More threads" }]
                AbstractButton {
                    id: stepButton
                    required property var modelData
                    objectName: modelData.delta < 0 ? "stepperDown" : "stepperUp"
                    width: 18
                    height: 20
                    enabled: modelData.delta < 0 ? stepper.value > stepper.from : stepper.value < stepper.to
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    Accessible.description: enabled ? "" : "Unavailable"
                    Accessible.onPressAction: if (enabled) stepButton.clicked()
                    onClicked: stepper.step(modelData.delta)
                    contentItem: Text {
                        text: stepButton.modelData.label
                        font.pointSize: Theme.fontSize(12)
                        color: Theme.textPrimary
                        opacity: stepButton.enabled ? 1 : 0.35
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Item {}
                }
            }
        }
    }
}
