import QtQuick
import QtQuick.Controls

Label {
    font.pointSize: Theme.fontSize(11)
    font.weight: Font.Medium
    color: Theme.textTertiary
}
