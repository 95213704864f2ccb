import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A title with a subtitle under it, and a switch at the end of the row.
RowLayout {
    id: row
    property string title
    property string subtitle
    property bool checked: false
    signal toggled(bool on)
    Layout.fillWidth: true

    ColumnLayout {
        spacing: 1
        Label {
            text: row.title
            font.pointSize: Theme.fontSize(11.5)
            font.weight: Font.Medium
            color: Theme.textPrimary
        }
        Label {
            text: row.subtitle
            font.pointSize: Theme.fontSize(9.5)
            color: Theme.textTertiary
        }
    }
    Item {
        Layout.fillWidth: true
    }
    ThemedSwitch {
        text: row.title
        checked: row.checked
        enabled: row.enabled
        onToggled: row.toggled(checked)
    }
}
