import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label and its value on one line; a long value is cut short, the label stays.
RowLayout {
    id: line
    property string label
    property string value
    property bool accent: false
    spacing: 10

    Label {
        text: line.label
        font.pointSize: Theme.fontSize(12)
        color: Theme.textSecondary
        Layout.alignment: Qt.AlignVCenter
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 8
    }
    Label {
        text: line.value
        font.pointSize: Theme.fontSize(12)
        font.weight: Font.Medium
        color: line.accent ? Theme.orange : Theme.textPrimary
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignRight
        Layout.alignment: Qt.AlignVCenter
        Layout.maximumWidth: Math.max(0, line.width - labelWidth.width - 28)
        TextMetrics {
            id: labelWidth
            font.pointSize: Theme.fontSize(12)
            text: line.label
        }
    }
}
