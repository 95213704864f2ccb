import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// Brand, model name and count, engine badge, and the Import, Slice and Settings buttons.
RowLayout {
    id: bar
    spacing: 10
    // Whether Slice may start (the content view decides, for the button, the menu and Ctrl+Return).
    property bool canSlice: false
    signal importRequested
    signal sliceRequested

    BrandMark {
        size: 28
        Layout.alignment: Qt.AlignVCenter
    }
    Label {
        text: "Vellomar"
        font.pointSize: Theme.fontSize(15)
        font.weight: Font.DemiBold
        color: Theme.textPrimary
    }
    Label {
        objectName: "modelName"
        visible: AppStore.objectCount > 0
        text: AppStore.modelName
        font.pointSize: Theme.fontSize(12)
        color: Theme.textSecondary
        elide: Text.ElideMiddle
        maximumLineCount: 1
        horizontalAlignment: Text.AlignLeft
        Layout.maximumWidth: 220
    }
    Rectangle {
        objectName: "objectCountBadge"
        visible: AppStore.objectCount >= 2
        radius: 4
        color: Qt.rgba(1, 1, 1, 0.08)
        implicitWidth: countText.implicitWidth + 12
        implicitHeight: countText.implicitHeight + 4
        Label {
            id: countText
            objectName: "objectCountText"
            anchors.centerIn: parent
            text: String(AppStore.objectCount)
            font.pointSize: Theme.fontSize(10)
            font.weight: Font.Medium
            color: Theme.textSecondary
        }
    }
    Item {
        Layout.fillWidth: true
    }
    GlassPanel {
        objectName: "engineBadge"
        radius: 7
        implicitWidth: badgeRow.implicitWidth + 16
        implicitHeight: badgeRow.implicitHeight + 10
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                objectName: "engineDot"
                width: 5
                height: 5
                radius: 2.5
                anchors.verticalCenter: parent.verticalCenter
                color: AppStore.engineAvailable ? Theme.mint : Theme.coral
            }
            Label {
                objectName: "engineBadgeText"
                text: AppStore.engineAvailable ? "Engine" : "No engine"
                font.pointSize: Theme.fontSize(11)
                color: Theme.textSecondary
            }
        }
    }
    GlassButton {
        objectName: "importButton"
        text: "Import"
        iconName: "square.and.arrow.down"
        fontSize: 12.5
        fontWeight: Font.Medium
        onClicked: bar.importRequested()
    }
    GlassButton {
        objectName: "sliceButton"
        text: AppStore.isSlicing ? "Slicing" : "Slice"
        busy: AppStore.isSlicing
        prominent: true
        tint: Theme.orange
        fontSize: 12.5
        fontWeight: Font.DemiBold
        minimumWidth: 64
        enabled: bar.canSlice
        help: AppStore.plateFitsPrinter ? "" : "An object is larger than the printer’s build volume"
        onClicked: bar.sliceRequested()
    }
    GlassButton {
        objectName: "settingsButton"
        iconName: "gearshape"
        iconSize: 14
        fontSize: 13
        implicitWidth: 16 + 14
        help: "Vellomar settings"
        onClicked: AppStore.showSettings = true
    }
}
