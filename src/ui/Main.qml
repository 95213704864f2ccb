import QtQuick
import QtQuick.Controls
import Vellomar.Store

// The application's one window: the menus with their shortcuts over the content view. Closing it
// quits the application.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Vellomar Slicer"
    width: 1280
    height: 820
    minimumWidth: 1040
    minimumHeight: 680
    visible: true
    color: Theme.backgroundBottom

    // Dark whatever the desktop's palette: the controls that follow the palette (menus, dialogs,
    // tooltips) read these.
    palette.window: "#1f2023"
    palette.windowText: Theme.textPrimary
    palette.base: "#26272a"
    palette.alternateBase: "#2c2d31"
    palette.text: Theme.textPrimary
    palette.button: "#2c2d31"
    palette.buttonText: Theme.textPrimary
    palette.highlight: Theme.orange
    palette.highlightedText: "#000000"
    palette.toolTipBase: "#2c2d31"
    palette.toolTipText: Theme.textPrimary
    palette.placeholderText: Theme.textTertiary
    palette.light: "#3a3b40"
    palette.midlight: "#34353a"
    palette.mid: "#2a2b2f"
    palette.dark: "#141517"
    palette.shadow: "#000000"

    // The availability of the engine and the sender is looked up again on focus and every 3 s.
    onActiveChanged: if (active) AppStore.refreshAvailability()
    Component.onCompleted: AppStore.watchAvailability(3000)

    readonly property bool canSlice: content.canSlice

    menuBar: MenuBar {
        objectName: "menuBar"
        background: Rectangle {
            implicitHeight: 26
            color: "#17181a"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.hairline
            }
        }
        delegate: MenuBarItem {
            id: menuBarItem
            font.pointSize: Theme.fontSize(12)
            contentItem: Text {
                text: menuBarItem.text
                font: menuBarItem.font
                color: Theme.textPrimary
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: menuBarItem.highlighted ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                radius: 4
            }
        }
        ThemedMenu {
            objectName: "fileMenu"
            title: "File"
            CommandItem {
                objectName: "addModelItem"
                text: "Add Model…"
                shortcutText: "Ctrl+O"
                onTriggered: AppStore.showImporter = true
            }
            CommandItem {
                objectName: "removeSelectedItem"
                text: "Remove Selected Object"
                enabled: AppStore.selectedObjectID !== ""
                onTriggered: AppStore.removeSelectedObject()
            }
            CommandItem {
                objectName: "closePlateItem"
                text: "Close Plate"
                shortcutText: "Ctrl+Shift+W"
                onTriggered: AppStore.closeModel()
            }
        }
        ThemedMenu {
            objectName: "sliceMenu"
            title: "Slice"
            CommandItem {
                objectName: "sliceModelItem"
                text: "Slice Model"
                shortcutText: "Ctrl+Return"
                enabled: window.canSlice
                onTriggered: AppStore.slice(false)
            }
            CommandItem {
                objectName: "cancelSlicingItem"
                text: "Cancel Slicing"
                enabled: AppStore.isSlicing
                onTriggered: AppStore.cancelSlice()
            }
            CommandItem {
                objectName: "backToModelItem"
                text: "Back to Model"
                shortcutText: "Ctrl+Shift+B"
                enabled: AppStore.hasGCode
                onTriggered: AppStore.backToModel()
            }
            CommandItem {
                objectName: "placeOnFaceItem"
                text: "Place on Face"
                enabled: AppStore.selectedObjectID !== "" && !AppStore.hasGCode
                onTriggered: AppStore.beginPlaceOnFace()
            }
            CommandItem {
                objectName: "cancelPlaceOnFaceItem"
                text: "Cancel Place on Face"
                enabled: AppStore.isPlacingOnFace
                onTriggered: AppStore.isPlacingOnFace = false
            }
            MenuSeparator {
                contentItem: Rectangle {
                    implicitHeight: 1
                    color: Theme.hairline
                }
            }
            CommandItem {
                objectName: "resetCameraItem"
                text: "Reset Camera"
                shortcutText: "Ctrl+0"
                onTriggered: AppStore.resetToken = AppStore.resetToken + 1
            }
            CommandItem {
                objectName: "revealItem"
                text: "Reveal G-code"
                enabled: AppStore.gcodePath !== ""
                onTriggered: AppStore.revealGCode()
            }
            CommandItem {
                objectName: "sendItem"
                text: "Send to Draymoor Sender"
                enabled: AppStore.gcodePath !== "" && AppStore.senderAvailable
                onTriggered: AppStore.sendToSender()
            }
        }
    }

    // The keyboard shortcuts: one Shortcut each, so no sequence is bound twice. The menu items show
    // the same sequences.
    Shortcut {
        sequences: ["Ctrl+O"]
        onActivated: AppStore.showImporter = true
    }
    Shortcut {
        sequences: ["Ctrl+Shift+W"]
        onActivated: AppStore.closeModel()
    }
    Shortcut {
        objectName: "sliceShortcut"
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: window.canSlice
        onActivated: AppStore.slice(false)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+B"]
        enabled: AppStore.hasGCode
        onActivated: AppStore.backToModel()
    }
    Shortcut {
        sequences: ["Ctrl+0"]
        onActivated: AppStore.resetToken = AppStore.resetToken + 1
    }
    Shortcut {
        // Esc leaves place-on-face mode; otherwise it does nothing (and stays free for popups).
        sequences: ["Esc"]
        enabled: AppStore.isPlacingOnFace
        onActivated: AppStore.isPlacingOnFace = false
    }

    ContentView {
        id: content
        objectName: "contentView"
        anchors.fill: parent
    }
}
