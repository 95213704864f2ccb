import QtQuick
import QtQuick.Layouts

Rectangle {
    color: Theme.hairline
    implicitHeight: 1
    height: 1
    Layout.fillWidth: true
    Layout.preferredHeight: 1
}
