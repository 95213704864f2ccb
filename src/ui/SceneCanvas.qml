import QtQuick

// Stands in for the plate view (Vellomar.PlateView's SceneCanvas) with the same interface until it
// lands; delete this file and import Vellomar.PlateView in ContentView.qml to switch.
Item {
    property QtObject store
    property var sceneRevision: 0
    property string selectedObjectID
    property var gcodeRevision: 0
    property real layerIndex: 0
    property bool showTravel: false
    property string printerId
    property real buildWidth: 235
    property real buildDepth: 235
    property var resetToken: 0
    property bool placeOnFaceMode: false
    signal selectObjectRequested(string id)
    signal placeOnFaceRequested(string id, real x, real y, real z)
}
