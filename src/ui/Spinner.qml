import QtQuick

// A small spinning progress indicator in one colour.
Item {
    id: spinner
    property real size: 14
    property color color: Theme.textSecondary
    property bool running: true
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: "In progress"

    Repeater {
        model: 8
        Rectangle {
            required property int index
            width: Math.max(1.5, spinner.size * 0.14)
            height: spinner.size * 0.3
            radius: width / 2
            color: spinner.color
            opacity: 0.25 + 0.75 * ((8 - index) % 8) / 8
            x: spinner.size / 2 - width / 2
            y: 0
            transform: Rotation {
                origin.x: width / 2
                origin.y: spinner.size / 2
                angle: index * 45
            }
        }
    }
    RotationAnimator on rotation {
        running: spinner.running && spinner.visible
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
    }
}
