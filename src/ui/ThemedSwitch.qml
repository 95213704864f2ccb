import QtQuick
import QtQuick.Controls

// A switch-style toggle tinted orange, small size. `text` is shown only when `showLabel` is set;
// a screen reader hears it either way.
Switch {
    id: toggle
    property bool showLabel: false
    property real labelSize: 11.5
    focusPolicy: Qt.TabFocus
    padding: 0
    spacing: 8
    font.pointSize: Theme.fontSize(labelSize)
    font.weight: Font.Medium
    implicitWidth: showLabel ? contentItem.implicitWidth : indicator.implicitWidth
    implicitHeight: Math.max(indicator.implicitHeight, showLabel ? contentItem.implicitHeight : 0)
    Accessible.name: text
    Accessible.description: enabled ? "" : "Unavailable"
    Accessible.onToggleAction: if (enabled) toggle.toggle()
    Accessible.onPressAction: if (enabled) toggle.toggle()

    indicator: Rectangle {
        implicitWidth: 30
        implicitHeight: 17
        x: toggle.showLabel ? toggle.width - width : 0
        y: (toggle.height - height) / 2
        radius: height / 2
        color: toggle.checked ? Theme.orange : Qt.rgba(1, 1, 1, 0.16)
        opacity: toggle.enabled ? 1 : 0.45
        Behavior on color {
            ColorAnimation {
                duration: Theme.easingDuration
            }
        }
        Rectangle {
            width: 13
            height: 13
            radius: 6.5
            y: 2
            x: toggle.checked ? parent.width - width - 2 : 2
            color: "#ffffff"
            Behavior on x {
                NumberAnimation {
                    duration: Theme.easingDuration
                    easing.type: Theme.easingType
                }
            }
        }
    }
    contentItem: Text {
        visible: toggle.showLabel
        text: toggle.text
        font: toggle.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        rightPadding: toggle.indicator.width + toggle.spacing
    }
}
