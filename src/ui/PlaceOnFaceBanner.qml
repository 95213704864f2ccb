import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

GlassPanel {
    radius: 12
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 14
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Icon {
            name: "square.on.square.dashed"
            size: 11
            color: Theme.orange
        }
        Label {
            objectName: "bannerText"
            text: "Click a face to lay it flat · Esc to cancel"
            font.pointSize: Theme.fontSize(11)
            color: Theme.textSecondary
        }
        GlassButton {
            objectName: "bannerCancel"
            text: "Cancel"
            controlSize: "small"
            fontSize: 11
            onClicked: AppStore.isPlacingOnFace = false
        }
    }
}
