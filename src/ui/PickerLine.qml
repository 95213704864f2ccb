import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One row label and a pop-up picker over `items` ([{id, name}]), showing the entry whose id is
// `selectedId`; choosing an entry calls chosen(id).
RowLayout {
    id: line
    property string label
    property var items: []
    property string selectedId
    signal chosen(string id)

    Label {
        text: line.label
        font.pointSize: Theme.fontSize(11.5)
        font.weight: Font.Medium
        color: Theme.textSecondary
    }
    Item {
        Layout.fillWidth: true
    }
    ComboBox {
        id: picker
        Layout.maximumWidth: 150
        Layout.preferredWidth: Math.min(150, implicitWidth)
        Layout.alignment: Qt.AlignRight
        implicitHeight: 22
        model: line.items
        textRole: "name"
        valueRole: "id"
        currentIndex: indexOf(line.selectedId)
        font.pointSize: Theme.fontSize(11.5)
        focusPolicy: Qt.TabFocus
        Accessible.name: line.label
        Accessible.description: currentText
        function indexOf(id) {
            for (let i = 0; i < line.items.length; ++i)
                if (line.items[i].id === id)
                    return i;
            return -1;
        }
        onActivated: index => line.chosen(line.items[index].id)

        background: Rectangle {
            radius: 6
            color: picker.hovered ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.07)
            border.width: 0.5
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        contentItem: Text {
            leftPadding: 8
            rightPadding: picker.indicator.width + 4
            text: picker.displayText
            font: picker.font
            color: Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
        }
        indicator: Text {
            x: picker.width - width - 7
            y: (picker.height - height) / 2
            text: "⌄"
            color: Theme.textSecondary
            font.pointSize: Theme.fontSize(11)
        }
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: picker.popup.width
            height: 24
            highlighted: picker.highlightedIndex === index
            contentItem: Text {
                text: modelData.name
                font.pointSize: Theme.fontSize(12)
                color: Theme.textPrimary
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 4
                color: highlighted ? Qt.rgba(0.93, 0.52, 0.18, 0.85) : "transparent"
            }
        }
        popup: Popup {
            y: picker.height + 2
            width: Math.max(picker.width, 170)
            padding: 4
            implicitHeight: contentItem.implicitHeight + 8
            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: picker.popup.visible ? picker.delegateModel : null
                currentIndex: picker.highlightedIndex
            }
            background: Rectangle {
                radius: 8
                color: "#2a2b2e"
                border.width: 0.5
                border.color: Qt.rgba(1, 1, 1, 0.14)
            }
        }
    }
}
