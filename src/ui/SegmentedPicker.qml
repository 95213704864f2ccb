import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A mini segmented control over `segments` ([{label, value}]); chosen(value) when a segment is
// pressed.
Rectangle {
    id: picker
    property var segments: []
    property var selectedValue
    property string accessibleName
    signal chosen(var value)
    implicitHeight: 18
    radius: 5
    color: Qt.rgba(1, 1, 1, 0.07)
    border.width: 0.5
    border.color: Qt.rgba(1, 1, 1, 0.12)
    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibleName

    Row {
        anchors.fill: parent
        anchors.margins: 1
        Repeater {
            model: picker.segments
            AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.value === picker.selectedValue
                width: (picker.width - 2) / picker.segments.length
                height: parent.height
                text: modelData.label
                checkable: false
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.onPressAction: segment.clicked()
                onClicked: picker.chosen(modelData.value)
                background: Rectangle {
                    radius: 4
                    color: segment.selected ? Qt.rgba(1, 1, 1, 0.2) : "transparent"
                }
                contentItem: Text {
                    text: segment.text
                    font.pointSize: Theme.fontSize(10)
                    font.weight: Font.Medium
                    color: segment.selected ? Theme.textPrimary : Theme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
