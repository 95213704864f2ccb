import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// Progress of the running slice, its elapsed time, and Cancel.
GlassPanel {
    radius: 14
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 18
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 12
        Spinner {
            size: 14
            color: Theme.orange
        }
        ColumnLayout {
            spacing: 1
            Label {
                objectName: "stageText"
                text: AppStore.sliceStage !== "" ? AppStore.sliceStage : "Slicing"
                font.pointSize: Theme.fontSize(11.5)
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.maximumWidth: 420
            }
            Label {
                objectName: "timingText"
                text: Fmt.rounded(AppStore.sliceElapsed) + "s · " + AppStore.printerName
                font: Theme.monoSmall
                color: Theme.textTertiary
            }
        }
        GlassButton {
            objectName: "cancelSliceButton"
            text: "Cancel"
            controlSize: "small"
            fontSize: 11
            onClicked: AppStore.cancelSlice()
        }
    }
}
