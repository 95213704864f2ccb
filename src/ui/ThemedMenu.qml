import QtQuick
import QtQuick.Controls

Menu {
    id: menu
    padding: 4
    implicitWidth: 250
    background: Rectangle {
        implicitWidth: 250
        radius: 8
        color: "#26272a"
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.14)
    }
}
