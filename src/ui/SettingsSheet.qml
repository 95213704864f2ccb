import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The settings sheet: the engine in use, worker threads, the travel default, a camera reset and
// the credit line. Every control reads or writes the store.
Popup {
    id: sheet
    modal: true
    focus: true
    width: 440
    padding: 24
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    onOpened: AppStore.refreshAvailability() // the engine is looked up again whenever the sheet shows
    onClosed: AppStore.showSettings = false

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    background: Rectangle {
        radius: 12
        color: "#1f2023"
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }

    // Return (or Enter) is the sheet's default action: Done.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 18

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            BrandMark {
                size: 28
            }
            ColumnLayout {
                spacing: 1
                Label {
                    text: "Vellomar Slicer"
                    font.pointSize: Theme.fontSize(15)
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                Label {
                    objectName: "sheetSubtitle"
                    text: "Headless libslic3r · native " + AppStore.processorArchitecture
                    font.pointSize: Theme.fontSize(10.5)
                    color: Theme.textSecondary
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }
        Hairline {}
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            SectionLabel {
                text: "Engine"
            }
            TextMetrics {
                id: pathMetrics
                font.family: Theme.monoFamily
                font.pointSize: Theme.fontSize(10)
                elide: Text.ElideMiddle
                elideWidth: 2 * enginePath.width - 24
                text: AppStore.enginePath !== "" ? AppStore.enginePath : "quenlo-slicer-engine not found"
            }
            TextEdit {
                id: enginePath
                objectName: "enginePath"
                readOnly: true
                selectByMouse: true
                text: pathMetrics.elidedText
                font.family: Theme.monoFamily
                font.pointSize: Theme.fontSize(10)
                color: AppStore.engineAvailable ? Theme.textSecondary : Theme.coral
                selectionColor: Qt.rgba(0.93, 0.52, 0.18, 0.55)
                wrapMode: TextEdit.WrapAnywhere
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Worker threads"
                font.pointSize: Theme.fontSize(12)
                color: Theme.textPrimary
            }
            Item {
                Layout.fillWidth: true
            }
            Stepper {
                objectName: "threadsStepper"
                accessibleName: "Worker threads"
                from: 1
                to: AppStore.processorCount
                value: AppStore.threads
                onMoved: value => AppStore.threads = value
            }
        }
        ThemedSwitch {
            objectName: "travelDefaultSwitch"
            showLabel: true
            text: "Show travel moves by default"
            labelSize: 12
            font.weight: Font.Normal
            checked: AppStore.showTravel
            Layout.fillWidth: true
            onToggled: AppStore.showTravel = checked
        }
        RowLayout {
            Layout.fillWidth: true
            GlassButton {
                objectName: "resetCameraButton"
                text: "Reset camera"
                onClicked: AppStore.resetToken = AppStore.resetToken + 1
            }
            Item {
                Layout.fillWidth: true
            }
            GlassButton {
                objectName: "doneButton"
                text: "Done"
                prominent: true
                tint: Theme.orange
                onClicked: sheet.close()
            }
        }
        Label {
            objectName: "creditLine"
            text: "Slicing core: " + (AppStore.slicingCore !== "" ? AppStore.slicingCore : "PrusaSlicer")
                  + " (AGPL-3.0). The window and the engine wrapper are Vellomar’s own work."
            font.pointSize: Theme.fontSize(9.5)
            color: Theme.textTertiary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
