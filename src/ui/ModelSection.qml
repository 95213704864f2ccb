import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// Facts about the selected object's model.
ColumnLayout {
    id: section
    spacing: 7
    Layout.fillWidth: true
    // Whether one of the rows below is shown: the selection exists and has its mesh.
    readonly property bool selectedHasMesh: {
        for (let i = 0; i < facts.count; ++i) {
            const item = facts.itemAt(i);
            if (item && item.shown)
                return true;
        }
        return false;
    }

    SectionLabel {
        text: "Model"
    }
    Repeater {
        id: facts
        objectName: "modelFacts"
        model: AppStore.objects
        ColumnLayout {
            id: fact
            required property bool isSelected
            required property bool isLoading
            required property var triangles
            required property var fileSize
            required property real sizeX
            required property real sizeY
            required property real sizeZ
            readonly property bool shown: isSelected && !isLoading
            visible: shown
            spacing: 7
            Layout.fillWidth: true
            StatLine {
                objectName: "trianglesLine"
                label: "Triangles"
                value: Fmt.grouped(fact.triangles)
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "sizeLine"
                label: "Size"
                value: Fmt.size(fact.sizeX, fact.sizeY, fact.sizeZ)
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "fileLine"
                label: "File"
                value: Fmt.fileSize(fact.fileSize)
                Layout.fillWidth: true
            }
            StatLine {
                objectName: "plateLine"
                visible: AppStore.objectCount >= 2
                label: "Plate"
                value: AppStore.objectCount + " objects"
                Layout.fillWidth: true
            }
        }
    }
    RowLayout {
        objectName: "modelLoading"
        visible: !section.selectedHasMesh && AppStore.isLoadingModel
        spacing: 8
        Spinner {
            size: 12
        }
        Label {
            text: "Reading mesh…"
            font.pointSize: Theme.fontSize(11)
            color: Theme.textSecondary
        }
    }
    Label {
        objectName: "noModel"
        visible: !section.selectedHasMesh && !AppStore.isLoadingModel
        text: "No model loaded"
        font.pointSize: Theme.fontSize(11)
        color: Theme.textTertiary
    }
}
