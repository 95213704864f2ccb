import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The selected object's position, spin, centring and the place-on-face mode.
ColumnLayout {
    id: section
    spacing: 8
    Layout.fillWidth: true
    readonly property bool hasSelection: AppStore.selectedObjectIndex >= 0

    RowLayout {
        Layout.fillWidth: true
        SectionLabel {
            text: "Placement"
        }
        Item {
            Layout.fillWidth: true
        }
        GlassButton {
            objectName: "centerButton"
            text: "Center"
            fontSize: 9.5
            fontWeight: Font.DemiBold
            enabled: section.hasSelection
            implicitHeight: 16
            implicitWidth: centerText.implicitWidth
            padding: 0
            background: Item {}
            contentItem: Text {
                id: centerText
                text: "Center"
                font.pointSize: Theme.fontSize(9.5)
                font.weight: Font.DemiBold
                color: Theme.textSecondary
                opacity: parent.enabled ? 1 : 0.45
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: AppStore.centerSelectedObject()
        }
    }
    PositionSlider {
        objectName: "xRow"
        axis: "X"
        enabled: section.hasSelection
        limit: AppStore.maxOffsetX > 5 ? AppStore.maxOffsetX : 5
        value: AppStore.selectedOffsetX
        readout: Fmt.signedMM(AppStore.selectedOffsetX, 1)
        onMoved: value => AppStore.setOffsetX(value)
    }
    PositionSlider {
        objectName: "yRow"
        axis: "Y"
        enabled: section.hasSelection
        limit: AppStore.maxOffsetY > 5 ? AppStore.maxOffsetY : 5
        value: AppStore.selectedOffsetY
        readout: Fmt.signedMM(AppStore.selectedOffsetY, 1)
        onMoved: value => AppStore.setOffsetY(value)
    }
    RowLayout {
        objectName: "spinRow"
        spacing: 8
        enabled: section.hasSelection
        Layout.fillWidth: true
        Label {
            text: "Spin"
            font.pointSize: Theme.fontSize(11)
            font.weight: Font.Medium
            color: Theme.textSecondary
        }
        ThemedSlider {
            objectName: "spinSlider"
            accessibleName: "Spin"
            from: 0
            to: 360
            stepSize: 15
            value: AppStore.selectedRotationZ
            Layout.fillWidth: true
            onMoved: AppStore.setRotationZ(value)
        }
        Label {
            objectName: "spinReadout"
            text: Fmt.rounded(AppStore.selectedRotationZ) + "°"
            font.pointSize: Theme.fontSize(9.5)
            font.weight: Font.DemiBold
            color: Theme.textTertiary
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 32
        }
    }
    GlassButton {
        objectName: "placeOnFaceButton"
        fullWidth: true
        text: AppStore.isPlacingOnFace ? "Click a face…" : "Place on Face"
        iconName: "square.on.square.dashed"
        fontSize: 11.5
        fontWeight: Font.DemiBold
        prominent: AppStore.isPlacingOnFace
        tint: Theme.orange
        help: "Click a face on the model to lay it flat on the bed"
        enabled: section.hasSelection && !AppStore.hasGCode && !AppStore.isLoadingModel
        onClicked: {
            if (AppStore.isPlacingOnFace)
                AppStore.isPlacingOnFace = false;
            else
                AppStore.beginPlaceOnFace();
        }
    }
    Label {
        text: "Lay the clicked face flat on the bed."
        font.pointSize: Theme.fontSize(9.5)
        color: Theme.textTertiary
    }
}
