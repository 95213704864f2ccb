import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// What an empty plate shows: where to drop a model, or that one is being read.
GlassPanel {
    id: card
    radius: 14
    signal openRequested
    implicitWidth: column.implicitWidth + 56
    implicitHeight: column.implicitHeight + 44

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 12
        ColumnLayout {
            spacing: 4
            Layout.alignment: Qt.AlignHCenter
            Label {
                objectName: "emptyTitle"
                text: AppStore.isLoadingModel ? "Reading model…" : "Drop a model here"
                font.pointSize: Theme.fontSize(16)
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: "STL, OBJ, or 3MF"
                font.pointSize: Theme.fontSize(12)
                color: Theme.textTertiary
                Layout.alignment: Qt.AlignHCenter
            }
        }
        Spinner {
            objectName: "emptySpinner"
            visible: AppStore.isLoadingModel
            size: 14
            Layout.alignment: Qt.AlignHCenter
        }
        GlassButton {
            objectName: "openButton"
            visible: !AppStore.isLoadingModel
            text: "Open…"
            fontSize: 12
            fontWeight: Font.Medium
            Layout.alignment: Qt.AlignHCenter
            onClicked: card.openRequested()
        }
    }
    Rectangle {
        // The drop highlight; a plain Rectangle takes no pointer input.
        objectName: "dropHighlight"
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(0.93, 0.52, 0.18, AppStore.isDropTarget ? 0.7 : 0)
        Behavior on border.color {
            ColorAnimation {
                duration: Theme.easingDuration
            }
        }
    }
}
