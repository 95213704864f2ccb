import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The colours of the six extrusion kinds, two to a row.
GridLayout {
    objectName: "legend"
    columns: 2
    rowSpacing: 5
    columnSpacing: 8
    Layout.fillWidth: true
    Repeater {
        model: AppStore.legendKinds
        RowLayout {
            required property var modelData
            spacing: 6
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.minimumWidth: 10
            Rectangle {
                width: 10
                height: 3
                radius: 1.5
                color: modelData.color
            }
            Label {
                text: modelData.label
                font.pointSize: Theme.fontSize(9.5)
                color: Theme.textSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
