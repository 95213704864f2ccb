import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The left column: print setup with the filament price, the objects, the selected object's
// settings and placement, and facts about its model.
ColumnLayout {
    id: panel
    required property var view
    spacing: 12
    signal addRequested

    RowLayout {
        Layout.fillWidth: true
        SectionLabel {
            text: "Print setup"
        }
        Item {
            Layout.fillWidth: true
        }
        Label {
            objectName: "modifiedTag"
            visible: AppStore.needsSlice && AppStore.hasGCode
            text: "Modified"
            font.pointSize: Theme.fontSize(10)
            font.weight: Font.Medium
            color: Theme.orange
        }
    }
    PickerLine {
        objectName: "printerPicker"
        label: "Printer"
        items: AppStore.printers
        selectedId: AppStore.printerId
        Layout.fillWidth: true
        onChosen: id => AppStore.selectPrinter(id)
    }
    PickerLine {
        objectName: "materialPicker"
        label: "Material"
        items: AppStore.filaments
        selectedId: AppStore.filamentId
        Layout.fillWidth: true
        onChosen: id => panel.view.chooseFilament(id)
    }
    FilamentPriceRow {
        view: panel.view
    }
    Hairline {}
    ObjectsSection {
        onAddRequested: panel.addRequested()
    }
    Hairline {}
    ObjectSettingsSection {}
    Hairline {}
    PlacementSection {}
    Hairline {}
    ModelSection {}
}
