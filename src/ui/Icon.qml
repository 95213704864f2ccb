import QtQuick
import Qt5Compat.GraphicalEffects

// One of our symbols (icons/<name>.svg, drawn in white) tinted with `color`.
Item {
    id: icon
    property string name
    property color color: Theme.textPrimary
    property real size: 12
    implicitWidth: size
    implicitHeight: size

    Image {
        id: image
        anchors.fill: parent
        source: icon.name === "" ? "" : Qt.resolvedUrl("icons/" + icon.name + ".svg")
        sourceSize: Qt.size(Math.ceil(icon.size * 2), Math.ceil(icon.size * 2))
        smooth: true
        mipmap: true
        visible: false
    }
    ColorOverlay {
        anchors.fill: image
        source: image
        color: icon.color
    }
}
