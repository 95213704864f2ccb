import QtQuick
import QtQuick.Controls

GlassPanel {
    radius: 10
    implicitWidth: hint.implicitWidth + 24
    implicitHeight: hint.implicitHeight + 14
    Label {
        id: hint
        objectName: "hintText"
        anchors.centerIn: parent
        text: "Drag to orbit · scroll to zoom · Ctrl+↩ to slice"
        font.pointSize: Theme.fontSize(11)
        color: Theme.textSecondary
    }
}
