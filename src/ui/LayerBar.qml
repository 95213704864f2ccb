import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// Scrubs the preview through its layers.
GlassPanel {
    id: bar
    radius: 10
    readonly property int layerCount: AppStore.gcodeLayerCount >= 2 ? AppStore.gcodeLayerCount : 1
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Label {
            text: "Layer"
            font.pointSize: Theme.fontSize(11)
            color: Theme.textTertiary
        }
        ThemedSlider {
            objectName: "layerSlider"
            accessibleName: "Layer"
            from: 1
            to: bar.layerCount
            stepSize: 1
            enabled: bar.layerCount > 1
            value: AppStore.layerIndex
            Layout.preferredWidth: 300
            onMoved: AppStore.layerIndex = value
        }
        Label {
            objectName: "layerReadout"
            text: Fmt.rounded(AppStore.layerIndex) + " / " + bar.layerCount
            font.family: Theme.monoFamily
            font.pointSize: Theme.fontSize(11)
            color: Theme.textPrimary
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 72
        }
    }
}
