import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The plate's objects with the add and remove buttons.
ColumnLayout {
    id: section
    spacing: 8
    Layout.fillWidth: true
    signal addRequested

    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        SectionLabel {
            text: "Objects"
        }
        Label {
            objectName: "objectsCount"
            text: String(AppStore.objectCount)
            font.pointSize: Theme.fontSize(9)
            font.weight: Font.DemiBold
            color: Theme.textTertiary
        }
        Item {
            Layout.fillWidth: true
        }
        GlassButton {
            objectName: "addObjectButton"
            flat: true
            iconName: "plus"
            iconSize: 10
            help: "Add a model to the plate"
            implicitWidth: 20
            implicitHeight: 20
            background: Item {}
            onClicked: section.addRequested()
        }
        GlassButton {
            objectName: "removeObjectButton"
            flat: true
            iconName: "minus"
            iconSize: 10
            help: "Remove the selected object"
            implicitWidth: 20
            implicitHeight: 20
            background: Item {}
            enabled: AppStore.selectedObjectID !== ""
            onClicked: AppStore.removeSelectedObject()
        }
    }
    Label {
        objectName: "startHint"
        visible: AppStore.objectCount === 0
        text: "Drop an STL, OBJ or 3MF to start."
        font.pointSize: Theme.fontSize(10.5)
        color: Theme.textTertiary
    }
    ColumnLayout {
        objectName: "objectRows"
        visible: AppStore.objectCount > 0
        spacing: 3
        Layout.fillWidth: true
        Repeater {
            model: AppStore.objects
            ObjectRow {}
        }
    }
}
