import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// What a spool of the selected filament cost and how much it holds. The typed text lives in the
// content view (`view`); it reaches the store only through the view's commitPrice().
ColumnLayout {
    id: row
    required property var view
    spacing: 6
    Layout.fillWidth: true

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Label {
            text: "Filament price"
            font.pointSize: Theme.fontSize(11.5)
            font.weight: Font.Medium
            color: Theme.textSecondary
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 4
        }
        Label {
            objectName: "pricePerKg"
            text: AppStore.currentPricePerKg > 0 ? Fmt.currency(AppStore.currentPricePerKg) + " / kg" : "No price set"
            font.pointSize: Theme.fontSize(9.5)
            font.weight: Font.Medium
            color: Theme.textTertiary
        }
    }
    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        TextField {
            id: field
            objectName: "priceField"
            text: row.view.priceText
            placeholderText: "e.g. 24.99"
            placeholderTextColor: Theme.textTertiary
            font.pointSize: Theme.fontSize(12)
            font.weight: Font.Medium
            color: Theme.textPrimary
            selectionColor: Qt.rgba(0.93, 0.52, 0.18, 0.55)
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            Layout.preferredWidth: 90
            Accessible.name: "Filament price"
            background: Rectangle {
                radius: 7
                color: Qt.rgba(1, 1, 1, 0.06)
                border.width: 1
                border.color: row.view.priceError !== "" ? Qt.rgba(0.93, 0.52, 0.18, 0.75) : "transparent"
            }
            onTextEdited: row.view.priceTextEdited(text)
            onAccepted: row.view.commitPrice()
            onActiveFocusChanged: {
                row.view.isPriceFieldFocused = activeFocus;
                if (!activeFocus)
                    row.view.commitPrice();
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 4
        }
        SegmentedPicker {
            objectName: "spoolPicker"
            accessibleName: "Spool"
            Layout.preferredWidth: 110
            segments: [{ "label": "1 kg", "value": 1000 }, { "label": "0.5 kg", "value": 500 }]
            selectedValue: AppStore.spoolGrams < 750 ? 500 : 1000
            onChosen: value => row.view.chooseSpool(value)
        }
    }
    Label {
        objectName: "priceMessage"
        text: row.view.priceError !== "" ? row.view.priceError
                                         : "Type what you paid for the spool — the cost updates without re-slicing."
        color: row.view.priceError !== "" ? Theme.orange : Theme.textTertiary
        font.pointSize: Theme.fontSize(9.5)
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
