import QtQuick
import Qt5Compat.GraphicalEffects

// The application icon at `size` × `size`, clipped to corners of 0.22 × size; the orange tile with
// the triangle-path symbol when the icon cannot be loaded.
Item {
    id: mark
    property real size: 28
    property url iconSource: Qt.resolvedUrl("icons/vellomar-slicer.svg")
    readonly property real cornerRadius: 0.22 * size
    readonly property bool showsFallback: appIcon.status !== Image.Ready
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Item {
        id: face
        anchors.fill: parent
        visible: false
        Image {
            id: appIcon
            anchors.fill: parent
            source: mark.iconSource
            sourceSize: Qt.size(Math.ceil(mark.size * 2), Math.ceil(mark.size * 2))
            smooth: true
            mipmap: true
            visible: status === Image.Ready
        }
        Rectangle {
            anchors.fill: parent
            visible: mark.showsFallback
            radius: 7
            color: Theme.orange
            Icon {
                anchors.centerIn: parent
                name: "trianglepath"
                size: 13
                color: Qt.rgba(0, 0, 0, 0.78)
            }
        }
    }
    Rectangle {
        id: clip
        anchors.fill: parent
        radius: mark.cornerRadius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        source: face
        maskSource: clip
    }
}
