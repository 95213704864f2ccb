import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An axis label, a slider over the offset range in 0.5 mm steps and the signed read-out.
RowLayout {
    id: row
    property string axis
    property real value
    property real limit: 5
    property string readout
    signal moved(real value)
    spacing: 8
    Layout.fillWidth: true

    Label {
        text: row.axis
        font.pointSize: Theme.fontSize(10)
        font.weight: Font.Bold
        color: Theme.textTertiary
        Layout.preferredWidth: 10
    }
    ThemedSlider {
        id: slider
        objectName: "slider" + row.axis
        accessibleName: row.axis + " offset"
        from: -row.limit
        to: row.limit
        stepSize: 0.5
        value: row.value
        Layout.fillWidth: true
        onMoved: row.moved(value)
    }
    Label {
        text: row.readout
        font.family: Theme.monoFamily
        font.pointSize: Theme.fontSize(9.5)
        font.weight: Font.Medium
        color: Theme.textSecondary
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: 58
    }
}
