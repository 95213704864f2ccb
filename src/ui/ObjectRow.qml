import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// One object of the plate: its symbol, name and mesh size; pressing it selects the object, its
// context menu duplicates or removes the selection.
AbstractButton {
    id: row
    required property string objectId
    required property string name
    required property bool isLoading
    required property bool isSelected
    required property real sizeX
    required property real sizeY
    required property real sizeZ
    // Whether the object fits the printer's build volume where it is placed; Slice waits until
    // every object does.
    required property bool fitsPrinter
    readonly property bool oversized: !isLoading && !fitsPrinter
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 10
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.ListItem
    Accessible.name: name + ", " + detail.text + (oversized ? ", " + tooLarge.text : "")
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.onPressAction: row.clicked()
    onClicked: AppStore.selectObject(objectId)

    background: Rectangle {
        radius: 7
        color: row.isSelected ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
    }
    contentItem: Item {
        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            anchors.topMargin: 5
            anchors.bottomMargin: 5
            spacing: 8
            Icon {
                name: "cube"
                size: 11
                color: row.isSelected ? Theme.orange : Theme.textTertiary
                Layout.preferredWidth: 14
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Label {
                    text: row.name
                    font.pointSize: Theme.fontSize(12)
                    font.weight: Font.Medium
                    color: Theme.textPrimary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Label {
                    id: detail
                    text: row.isLoading ? "Reading mesh…" : Fmt.size(row.sizeX, row.sizeY, row.sizeZ)
                    font.pointSize: Theme.fontSize(10)
                    color: row.oversized ? Theme.coral : Theme.textTertiary
                    Layout.fillWidth: true
                }
                Label {
                    id: tooLarge
                    objectName: "tooLargeNote"
                    visible: row.oversized
                    text: "Larger than the " + AppStore.printerName + "’s build volume"
                    font.pointSize: Theme.fontSize(10)
                    color: Theme.coral
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Item {
                Layout.minimumWidth: 4
            }
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: contextMenu.popup()
    }
    Menu {
        id: contextMenu
        MenuItem {
            text: "Duplicate"
            onTriggered: AppStore.duplicateSelectedObject()
        }
        MenuItem {
            text: "Remove"
            onTriggered: AppStore.removeSelectedObject()
        }
    }
}
