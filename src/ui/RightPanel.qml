import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The slice result: time, filament, cost and statistics, and what follows a slice.
GlassPanel {
    id: panel
    radius: 14
    implicitWidth: 268
    implicitHeight: column.implicitHeight + 28

    readonly property var mass: AppStore.slicedFilamentMass
    readonly property bool hasMass: mass !== undefined && mass !== null

    function costText() {
        const price = AppStore.slicedPricePerKg;
        if (price > 0 && hasMass) {
            const cost = price * mass / 1000;
            if (!isFinite(cost) || !isFinite(mass) || mass < 0 || !isFinite(price))
                return Fmt.currency(0);
            return Fmt.currency(cost);
        }
        return "—";
    }
    function hintText() {
        if (AppStore.slicedPricePerKg <= 0) {
            if (AppStore.slicedFilamentID !== "" && AppStore.slicedFilamentID === AppStore.filamentId)
                return "Set a " + AppStore.slicedFilamentName + " price to see cost";
            return "This plate was sliced with " + AppStore.slicedFilamentName + " — set its price, or re-slice with "
                    + AppStore.filamentName;
        }
        if (!hasMass)
            return "No filament weight in this G-code";
        return "";
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            SectionLabel {
                text: "Slice result"
            }
            Item {
                Layout.fillWidth: true
            }
            Label {
                objectName: "trimmedTag"
                visible: AppStore.hasGCode && AppStore.gcodeTruncated
                text: "Trimmed"
                font.pointSize: Theme.fontSize(10)
                font.weight: Font.Medium
                color: Theme.coral
            }
        }
        RowLayout {
            objectName: "timeRow"
            visible: AppStore.hasGCode
            spacing: 6
            opacity: AppStore.isPreviewStale ? 0.5 : 1.0
            Behavior on opacity {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }
            Label {
                objectName: "timeText"
                text: AppStore.formattedTime !== "" ? AppStore.formattedTime : "—"
                font.pointSize: Theme.fontSize(22)
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                Layout.alignment: Qt.AlignBaseline
            }
            Label {
                text: "est."
                font.pointSize: Theme.fontSize(11)
                color: Theme.textTertiary
                Layout.alignment: Qt.AlignBaseline
            }
            Spinner {
                visible: AppStore.isPreviewStale
                running: visible
                size: 10
            }
        }
        ColumnLayout {
            visible: AppStore.hasGCode
            spacing: 7
            Layout.fillWidth: true
            StatLine {
                objectName: "filamentLine"
                label: "Filament"
                value: AppStore.formattedFilament !== "" ? AppStore.formattedFilament : "—"
                accent: true
                Layout.fillWidth: true
            }
            RowLayout {
                objectName: "costRow"
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: "Material cost"
                    font.pointSize: Theme.fontSize(12)
                    color: Theme.textSecondary
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                Label {
                    objectName: "priceNote"
                    visible: AppStore.slicedPricePerKg > 0
                    text: "at " + Fmt.currency(AppStore.slicedPricePerKg) + "/kg"
                    font.pointSize: Theme.fontSize(9.5)
                    color: Theme.textTertiary
                    Layout.alignment: Qt.AlignBaseline
                }
                Label {
                    objectName: "costText"
                    text: panel.costText()
                    font.pointSize: Theme.fontSize(12)
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                    maximumLineCount: 1
                    Layout.alignment: Qt.AlignBaseline
                }
            }
            Label {
                objectName: "costHint"
                visible: text !== ""
                text: panel.hintText()
                font.pointSize: Theme.fontSize(9.5)
                color: Theme.textTertiary
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "layersLine"
                label: "Layers"
                value: String(AppStore.gcodeLayerCount)
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "movesLine"
                label: "Toolpath moves"
                value: Fmt.grouped(AppStore.gcodeToolpathMoves)
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "layerHeightLine"
                label: "Layer height"
                value: Fmt.mm(AppStore.layerHeight, 2)
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "sliceTimeLine"
                visible: AppStore.lastSliceSeconds !== undefined && AppStore.lastSliceSeconds !== null
                label: "Slice time"
                value: visible ? Fmt.duration(AppStore.lastSliceSeconds) : ""
                Layout.fillWidth: true
            }
        }
        Hairline {
            visible: AppStore.hasGCode
        }
        GlassButton {
            objectName: "backToModelButton"
            visible: AppStore.hasGCode
            fullWidth: true
            text: "Back to model"
            iconName: "arrow.uturn.backward"
            fontSize: 11.5
            fontWeight: Font.DemiBold
            help: "Discard the preview, move objects or change settings, then slice again"
            onClicked: AppStore.backToModel()
        }
        ThemedSwitch {
            objectName: "travelSwitch"
            visible: AppStore.hasGCode
            showLabel: true
            text: "Show travel moves"
            checked: AppStore.showTravel
            Layout.fillWidth: true
            onToggled: AppStore.showTravel = checked
        }
        Legend {
            visible: AppStore.hasGCode
        }
        Hairline {
            visible: AppStore.hasGCode
        }
        GlassButton {
            objectName: "sendButton"
            visible: AppStore.hasGCode
            fullWidth: true
            text: "Send to Draymoor Sender"
            iconName: "paperplane"
            fontSize: 11.5
            fontWeight: Font.DemiBold
            prominent: true
            tint: Theme.orange
            enabled: AppStore.senderAvailable && !AppStore.isSlicing
            help: AppStore.isSlicing ? "Wait for the slice to finish before sending"
                                     : (AppStore.senderAvailable ? "Load this G-code in Draymoor Sender"
                                                                 : "Draymoor Sender isn’t installed")
            onClicked: AppStore.sendToSender()
        }
        GlassButton {
            objectName: "revealButton"
            visible: AppStore.hasGCode
            fullWidth: true
            text: "Reveal G-code"
            iconName: "folder"
            fontSize: 11.5
            fontWeight: Font.DemiBold
            enabled: !AppStore.isSlicing
            onClicked: AppStore.revealGCode()
        }
        RowLayout {
            objectName: "senderNote"
            visible: opacity > 0
            opacity: AppStore.senderNote !== "" ? 1 : 0
            spacing: 5
            Layout.fillWidth: true
            Behavior on opacity {
                NumberAnimation {
                    duration: Theme.easingDuration
                    easing.type: Theme.easingType
                }
            }
            Icon {
                name: "checkmark.circle.fill"
                size: 10
                color: Theme.mint
                Layout.alignment: Qt.AlignTop
            }
            Label {
                text: AppStore.senderNote
                font.pointSize: Theme.fontSize(9.5)
                font.weight: Font.Medium
                color: Theme.mint
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                Layout.fillWidth: true
            }
        }
    }
}
