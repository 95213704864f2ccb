// A test window showing the plate view of a real store, wired as the main window wires it.
import QtQuick
import QtQuick.Window
import Vellomar.PlateView

Window {
    id: window
    required property QtObject store
    property alias canvas: canvas
    width: 480
    height: 360
    visible: true
    color: "#14161b"
    title: "Vellomar plate view"

    SceneCanvas {
        id: canvas
        objectName: "sceneCanvas"
        anchors.fill: parent
        store: window.store
        sceneRevision: window.store.sceneRevision
        selectedObjectID: window.store.selectedObjectID
        gcodeRevision: window.store.gcodeRevision
        layerIndex: window.store.layerIndex
        showTravel: window.store.showTravel
        printerId: window.store.printerId
        buildWidth: window.store.buildWidth
        buildDepth: window.store.buildDepth
        resetToken: window.store.resetToken
        placeOnFaceMode: window.store.isPlacingOnFace
        onSelectObjectRequested: (id) => id === "" ? window.store.clearSelection() : window.store.selectObject(id)
        onPlaceOnFaceRequested: (id, x, y, z) => window.store.placeObject(id, x, y, z)
    }
}
