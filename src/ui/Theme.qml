pragma Singleton
import QtQuick

// The window's one dark look: colours, the small monospaced read-out font and the one animation.
QtObject {
    readonly property color orange: Qt.rgba(0.93, 0.52, 0.18, 1)
    readonly property color coral: Qt.rgba(0.86, 0.32, 0.28, 1)
    readonly property color mint: Qt.rgba(0.42, 0.78, 0.64, 1)
    readonly property color backgroundTop: Qt.rgba(0.078, 0.08, 0.086, 1)
    readonly property color backgroundBottom: Qt.rgba(0.042, 0.043, 0.047, 1)
    readonly property color panelTint: Qt.rgba(0, 0, 0, 0.22)
    readonly property color textPrimary: Qt.rgba(1, 1, 1, 0.92)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.55)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.36)
    readonly property color hairline: Qt.rgba(1, 1, 1, 0.09)

    // Sizes are the design's points, one logical pixel each, like every width and padding. A font
    // of n such points is 0.75 n Qt points: n pixels at the desktop's standard 96 dpi, and larger
    // when the user asks the desktop for larger fonts.
    function fontSize(designPoints) {
        return designPoints * 0.75;
    }

    readonly property string monoFamily: "monospace"
    readonly property font monoSmall: Qt.font({ family: monoFamily, pointSize: fontSize(10), weight: Font.Normal })

    // The one animation curve for state changes: ease-out over 0.2 s.
    readonly property int easingDuration: 200
    readonly property int easingType: Easing.OutQuad
}
