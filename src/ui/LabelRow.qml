import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A caption, a flexible space and a read-out (11.5 semibold).
RowLayout {
    id: row
    property string caption
    property string readout
    property color readoutColor: Theme.textPrimary
    Layout.fillWidth: true
    Label {
        text: row.caption
        font.pointSize: Theme.fontSize(11.5)
        font.weight: Font.Medium
        color: Theme.textSecondary
    }
    Item {
        Layout.fillWidth: true
    }
    Label {
        text: row.readout
        font.pointSize: Theme.fontSize(11.5)
        font.weight: Font.DemiBold
        color: row.readoutColor
    }
}
