import QtQuick

// A translucent panel with rounded corners: the glass base tinted with `tint`, and with `stroke`
// a hairline border inside the edge that never takes the pointer.
Item {
    id: panel
    property real radius: 14
    property color tint: Theme.panelTint
    property bool stroke: true
    default property alias content: contentArea.data

    Rectangle {
        // The glass: a dark translucent base under the tint.
        anchors.fill: parent
        radius: panel.radius
        color: Qt.rgba(0.14, 0.145, 0.155, 0.62)
        Rectangle {
            anchors.fill: parent
            radius: panel.radius
            color: panel.tint
        }
        // The panel is solid to the pointer: a press or wheel on its empty parts never reaches the
        // plate view underneath (its own controls lie above this and get theirs).
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }
    Item {
        id: contentArea
        anchors.fill: parent
    }
    Rectangle {
        visible: panel.stroke
        anchors.fill: parent
        radius: panel.radius
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.1)
        // A plain Rectangle takes no pointer input, so controls under the border keep working.
    }
}
