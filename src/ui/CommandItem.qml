import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A menu command with its shortcut shown on the right (the Shortcut itself lives in Main.qml).
MenuItem {
    id: item
    property string shortcutText
    implicitHeight: 24
    font.pointSize: Theme.fontSize(12)
    Accessible.name: text
    Accessible.description: (shortcutText !== "" ? shortcutText : "") + (enabled ? "" : (shortcutText !== "" ? ", " : "") + "Unavailable")
    contentItem: RowLayout {
        spacing: 16
        Text {
            text: item.text
            font: item.font
            color: item.highlighted ? "#000000" : Theme.textPrimary
            opacity: item.enabled ? 1 : 0.4
            Layout.fillWidth: true
        }
        Text {
            visible: item.shortcutText !== ""
            text: item.shortcutText
            font.pointSize: Theme.fontSize(11)
            color: item.highlighted ? Qt.rgba(0, 0, 0, 0.7) : Theme.textTertiary
            opacity: item.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        radius: 4
        color: item.highlighted ? Theme.orange : "transparent"
    }
}
