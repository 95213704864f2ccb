import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label and its value on one line, 10 apart with at least 8 of space between them; a long value
// is cut short on one line and the label stays whole.
Item {
    id: line
    property string label
    property string value
    property bool accent: false
    readonly property real minimumGap: 18 // the row's spacing of 10 plus the spacer's 8
    implicitWidth: labelText.implicitWidth + minimumGap + valueText.implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)
    Layout.fillWidth: true

    Label {
        id: labelText
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: line.label
        font.pointSize: Theme.fontSize(12)
        color: Theme.textSecondary
    }
    Label {
        id: valueText
        objectName: "value"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, Math.min(implicitWidth, line.width - labelText.implicitWidth - line.minimumGap))
        text: line.value
        font.pointSize: Theme.fontSize(12)
        font.weight: Font.Medium
        color: line.accent ? Theme.orange : Theme.textPrimary
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignRight
    }
}
