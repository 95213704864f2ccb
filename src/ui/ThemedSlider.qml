import QtQuick
import QtQuick.Controls

// The window's slider: mini size, tinted orange, snapping to its step. The range is also declared
// as minimumValue / maximumValue, which is how a screen reader learns it.
Slider {
    id: slider
    property string accessibleName
    readonly property real minimumValue: from
    readonly property real maximumValue: to
    snapMode: Slider.SnapAlways
    implicitHeight: 16
    focusPolicy: Qt.TabFocus
    Accessible.name: accessibleName
    Accessible.description: enabled ? "" : "Unavailable"

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 3
        radius: 1.5
        color: Qt.rgba(1, 1, 1, 0.14)
        opacity: slider.enabled ? 1 : 0.45
        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 1.5
            color: Theme.orange
        }
    }
    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: 12
        height: 12
        radius: 6
        color: slider.enabled ? (slider.pressed ? "#e8e8e8" : "#ffffff") : "#8a8a8a"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.3)
    }
}
