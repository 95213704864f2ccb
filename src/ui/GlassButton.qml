import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The window's button: a glass capsule, or with `prominent` filled with `tint`. `iconName` puts
// one of our symbols before the text (or alone); `busy` puts a small spinner first. A tooltip
// shows `help`, which is also what a screen reader hears for an icon-only button.
Button {
    id: button
    property bool prominent: false
    property color tint: Theme.orange
    property string iconName
    property real iconSize: fontSize
    property real fontSize: 12.5
    property int fontWeight: Font.Medium
    property string controlSize: "regular" // "regular" or "small"
    property bool busy: false
    property string help
    property real minimumWidth: 0
    property real contentSpacing: 6
    property bool fullWidth: false

    readonly property color labelColor: prominent ? Qt.rgba(0, 0, 0, 0.85) : Theme.textPrimary
    readonly property real controlHeight: controlSize === "small" ? 22 : 28

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    implicitHeight: controlHeight
    implicitWidth: Math.max(minimumWidth, row.implicitWidth + (text === "" ? (controlSize === "small" ? 10 : 14)
                                                                         : (controlSize === "small" ? 20 : 28)))
    Layout.fillWidth: fullWidth
    font.pointSize: Theme.fontSize(fontSize)
    font.weight: fontWeight

    ToolTip.visible: help !== "" && hovered
    ToolTip.delay: 600
    ToolTip.text: help

    Accessible.name: text !== "" ? text : help
    Accessible.description: enabled ? help : (help !== "" ? help + " (unavailable)" : "Unavailable")
    Accessible.onPressAction: if (enabled) button.clicked()

    background: Rectangle {
        radius: height / 2
        color: button.prominent ? Qt.lighter(button.tint, button.down ? 0.85 : (button.hovered ? 1.08 : 1.0))
                                : Qt.rgba(1, 1, 1, button.down ? 0.16 : (button.hovered ? 0.12 : 0.08))
        border.width: button.prominent ? 0 : 0.5
        border.color: Qt.rgba(1, 1, 1, 0.12)
        opacity: button.enabled ? 1 : 0.45
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        opacity: button.enabled ? 1 : 0.45
        Row {
            id: row
            anchors.centerIn: parent
            spacing: button.contentSpacing
            Spinner {
                visible: button.busy
                running: button.busy
                size: 12
                color: Qt.rgba(0, 0, 0, 0.85)
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                visible: button.iconName !== ""
                name: button.iconName
                size: button.iconSize
                color: button.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: button.text !== ""
                text: button.text
                font: button.font
                color: button.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
