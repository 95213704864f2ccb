import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The selected object's layer height, infill, speed and supports, then the plate-wide maximum
// acceleration and brim.
ColumnLayout {
    id: section
    spacing: 10
    Layout.fillWidth: true
    readonly property bool hasSelection: AppStore.selectedObjectIndex >= 0

    function speedNote() {
        if (AppStore.filamentId === "tpu")
            return "TPU — keep it slow";
        if (AppStore.speedScale < 0.999)
            return "Reduced for detail";
        if (AppStore.speedScale > 1.001)
            return "Above profile speed";
        return "Profile speed";
    }

    RowLayout {
        Layout.fillWidth: true
        SectionLabel {
            text: "Object settings"
        }
        Item {
            Layout.fillWidth: true
        }
        Label {
            objectName: "objectSettingsName"
            text: section.hasSelection ? AppStore.modelName : "Select an object"
            font.pointSize: Theme.fontSize(9)
            font.weight: Font.Medium
            color: Theme.textTertiary
            elide: Text.ElideMiddle
            maximumLineCount: 1
            horizontalAlignment: Text.AlignRight
            Layout.maximumWidth: 120
        }
    }
    ColumnLayout {
        objectName: "perObjectBlock"
        spacing: 8
        enabled: section.hasSelection
        Layout.fillWidth: true

        LabelRow {
            objectName: "layerHeightRow"
            caption: "Layer height"
            readout: Fmt.mm(AppStore.layerHeight, 2)
            readoutColor: Theme.orange
        }
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Repeater {
                model: [0.1, 0.2, 0.3]
                AbstractButton {
                    id: chip
                    required property real modelData
                    readonly property bool active: Math.abs(AppStore.layerHeight - modelData) < 0.001
                    objectName: "layerChip" + Fmt.fixed(modelData, 2)
                    text: Fmt.fixed(modelData, 2)
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: chipText.implicitHeight + 10
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: text + " mm"
                    Accessible.checkable: true
                    Accessible.checked: active
                    Accessible.description: enabled ? "" : "Unavailable"
                    Accessible.onPressAction: if (enabled) chip.clicked()
                    onClicked: AppStore.setLayerHeight(modelData)
                    background: Rectangle {
                        radius: 7
                        color: chip.active ? Theme.orange : Qt.rgba(1, 1, 1, 0.06)
                        opacity: chip.enabled ? 1 : 0.45
                    }
                    contentItem: Text {
                        id: chipText
                        text: chip.text
                        font.pointSize: Theme.fontSize(11)
                        font.weight: Font.Medium
                        color: chip.active ? Qt.rgba(0, 0, 0, 0.82) : Theme.textSecondary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        opacity: chip.enabled ? 1 : 0.45
                    }
                }
            }
        }
        LabelRow {
            objectName: "infillRow"
            caption: "Infill density"
            readout: Fmt.truncated(AppStore.infill) + "%"
        }
        ThemedSlider {
            objectName: "infillSlider"
            accessibleName: "Infill density"
            from: 0
            to: 100
            stepSize: 5
            value: AppStore.infill
            Layout.fillWidth: true
            onMoved: AppStore.setInfill(value)
        }
        LabelRow {
            objectName: "speedRow"
            caption: "Print speed"
            readout: Fmt.rounded(AppStore.speedScale * 100) + "%"
            readoutColor: Theme.orange
        }
        ThemedSlider {
            objectName: "speedSlider"
            accessibleName: "Print speed"
            from: 0.25
            to: 2.0
            stepSize: 0.05
            value: AppStore.speedScale
            Layout.fillWidth: true
            onMoved: AppStore.setSpeedScale(value)
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "speedNote"
                text: section.speedNote()
                font.pointSize: Theme.fontSize(9.5)
                color: Theme.textTertiary
            }
            Item {
                Layout.fillWidth: true
            }
            Label {
                objectName: "perimeterSpeed"
                text: "≈ " + Fmt.rounded(AppStore.perimeterSpeed) + " mm/s perimeter"
                font.pointSize: Theme.fontSize(9.5)
                font.weight: Font.Medium
                color: Theme.textTertiary
            }
        }
        ToggleRow {
            objectName: "supportsRow"
            title: "Supports"
            subtitle: "Per object"
            checked: AppStore.supports
            onToggled: on => AppStore.setSupports(on)
        }
    }
    ColumnLayout {
        objectName: "accelerationBlock"
        spacing: 8
        Layout.fillWidth: true
        LabelRow {
            objectName: "accelerationRow"
            caption: "Max acceleration"
            readout: Fmt.truncated(AppStore.acceleration) + " mm/s²"
            readoutColor: Theme.orange
        }
        ThemedSlider {
            objectName: "accelerationSlider"
            accessibleName: "Max acceleration"
            from: 500
            // A printer below 500 mm/s² would give an empty range; the slider then sits at 500.
            to: Math.max(500, AppStore.maxAcceleration)
            stepSize: 250
            value: AppStore.acceleration
            Layout.fillWidth: true
            onMoved: AppStore.setAcceleration(value)
        }
        Label {
            text: "Applies to every object on the plate. On small parts acceleration sets the print time — the M5 only reaches 500 mm/s on long moves."
            font.pointSize: Theme.fontSize(9.5)
            color: Theme.textTertiary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
    ToggleRow {
        objectName: "brimRow"
        title: "Brim"
        subtitle: "5 mm, all objects"
        checked: AppStore.brim
        onToggled: on => AppStore.setBrim(on)
    }
}
