import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Vellomar.Store
import Vellomar.PlateView

// The main window's content: the plate view under the floating panels, and every window-level
// input (drops, the open dialog, the settings sheet, the error alert). The only state kept here is
// the text of the filament price being typed.
Item {
    id: view

    // ---- The price being typed (the one piece of view state) ----
    property string priceText: ""
    property string syncedPriceText: ""
    property string priceError: ""
    property bool isPriceFieldFocused: false

    // Slice may start: the Slice button, the Slice Model item and Ctrl+Return all follow this.
    readonly property bool canSlice: AppStore.objectCount > 0 && !AppStore.isLoadingModel && !AppStore.isSlicing
                                     && AppStore.engineAvailable && AppStore.plateFitsPrinter

    function slice() {
        if (canSlice)
            AppStore.slice(false);
    }

    function commitPrice() {
        const typed = priceText.trim();
        if (typed === syncedPriceText) {
            priceError = "";
            return;
        }
        if (typed === "") {
            priceError = "";
            AppStore.setTypedPrice(0);
            forceSyncPriceText(false);
            return;
        }
        const value = Fmt.parsePrice(typed);
        if (value === undefined || value === null || !isFinite(value)) {
            priceError = "Not a price — try 24.99";
            return;
        }
        if (value > 100000) {
            priceError = "That price is too large";
            return;
        }
        priceError = "";
        AppStore.setTypedPrice(value);
        forceSyncPriceText(false);
    }

    function forceSyncPriceText(keepError) {
        const spoolPrice = AppStore.currentPricePerKg / 1000 * AppStore.spoolGrams;
        const text = spoolPrice > 0 ? Fmt.fixed(spoolPrice, 2) : "";
        syncedPriceText = text;
        priceText = text;
        if (!keepError)
            priceError = "";
    }

    function priceTextEdited(text) {
        priceText = text;
        if (priceError !== "" && text !== syncedPriceText)
            priceError = "";
    }

    function chooseSpool(grams) {
        commitPrice();
        const hadError = priceError !== "";
        AppStore.setSpoolGrams(grams);
        forceSyncPriceText(hadError);
    }

    function chooseFilament(id) {
        commitPrice();
        const hadError = priceError !== "";
        AppStore.selectFilament(id);
        forceSyncPriceText(hadError);
    }

    // The field follows the store's price when the filament or the spool changes, unless the user
    // is typing in it.
    function syncPriceUnlessTyping() {
        if (!isPriceFieldFocused)
            forceSyncPriceText(false);
    }
    Connections {
        target: AppStore
        function onFilamentIdChanged() {
            view.syncPriceUnlessTyping();
        }
        function onSpoolGramsChanged() {
            view.syncPriceUnlessTyping();
        }
    }
    Component.onCompleted: Qt.callLater(syncPriceUnlessTyping)

    // ---- Layers, back to front ----
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Theme.backgroundTop
            }
            GradientStop {
                position: 1
                color: Theme.backgroundBottom
            }
        }
    }
    SceneCanvas {
        id: canvas
        objectName: "sceneCanvas"
        anchors.fill: parent
        opacity: AppStore.isDropTarget ? 0.72 : 1.0
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
        store: AppStore
        sceneRevision: AppStore.sceneRevision
        selectedObjectID: AppStore.selectedObjectID
        gcodeRevision: AppStore.gcodeRevision
        layerIndex: AppStore.layerIndex
        showTravel: AppStore.showTravel
        printerId: AppStore.printerId
        buildWidth: AppStore.buildWidth
        buildDepth: AppStore.buildDepth
        resetToken: AppStore.resetToken
        placeOnFaceMode: AppStore.isPlacingOnFace
        onSelectObjectRequested: id => id === "" ? AppStore.clearSelection() : AppStore.selectObject(id)
        onPlaceOnFaceRequested: (id, x, y, z) => AppStore.placeObject(id, x, y, z)
    }
    Rectangle {
        // The vignette; a Rectangle takes no pointer input.
        anchors.fill: parent
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: Qt.rgba(0, 0, 0, 0.32)
            }
            GradientStop {
                position: 0.18
                color: "transparent"
            }
            GradientStop {
                position: 0.78
                color: "transparent"
            }
            GradientStop {
                position: 1.0
                color: Qt.rgba(0, 0, 0, 0.22)
            }
        }
    }

    // The chrome column: the top bar, then the left panel and (with a preview) the right panel.
    TopBar {
        id: topBar
        objectName: "topBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 10
        anchors.leftMargin: 14 // the desktop's own title bar holds the window buttons
        anchors.rightMargin: 14
        canSlice: view.canSlice
        onImportRequested: AppStore.showImporter = true
        onSliceRequested: view.slice()
    }
    GlassPanel {
        id: leftPanelFrame
        objectName: "leftPanel"
        radius: 14
        x: 14
        y: topBar.y + topBar.height + 10
        width: 300
        height: Math.max(0, Math.min(700, leftPanel.implicitHeight + 28, view.height - y - 14))
        ScrollView {
            id: leftScroll
            objectName: "leftScroll"
            anchors.fill: parent
            clip: true
            contentWidth: availableWidth
            contentHeight: leftPanel.implicitHeight + 28
            ScrollBar.vertical.policy: ScrollBar.AlwaysOff
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            LeftPanel {
                id: leftPanel
                view: view
                x: 14
                y: 14
                width: 300 - 28
                onAddRequested: AppStore.showImporter = true
            }
        }
    }
    RightPanel {
        id: rightPanel
        objectName: "rightPanel"
        anchors.right: parent.right
        anchors.rightMargin: 14
        y: leftPanelFrame.y
        width: 268
        visible: opacity > 0
        opacity: AppStore.hasGCode ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
    }

    // ---- The overlays of the visibility table ----
    EmptyStateCard {
        objectName: "emptyStateCard"
        anchors.centerIn: parent
        visible: AppStore.objectCount === 0 && !AppStore.hasGCode
        onOpenRequested: AppStore.showImporter = true
    }
    readonly property bool hintAreaShown: AppStore.objectCount > 0 && !AppStore.hasGCode && !AppStore.isLoadingModel
    HintPill {
        objectName: "hintPill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppStore.isSlicing ? 108 : 28
        Behavior on anchors.bottomMargin {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
        visible: view.hintAreaShown && !AppStore.isPlacingOnFace
    }
    PlaceOnFaceBanner {
        objectName: "placeOnFaceBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppStore.isSlicing ? 108 : 28
        Behavior on anchors.bottomMargin {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
        visible: opacity > 0
        opacity: view.hintAreaShown && AppStore.isPlacingOnFace ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
    }
    SlicingPill {
        objectName: "slicingPill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppStore.hasGCode ? 82 : 28
        Behavior on anchors.bottomMargin {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
        visible: opacity > 0
        opacity: AppStore.isSlicing ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: Theme.easingDuration
                easing.type: Theme.easingType
            }
        }
    }
    LayerBar {
        objectName: "layerBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        visible: AppStore.hasGCode
    }

    // ---- Window-level input ----
    DropArea {
        id: drop
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false;
                return;
            }
            AppStore.isDropTarget = true;
        }
        onExited: AppStore.isDropTarget = false
        onDropped: drop => {
            AppStore.isDropTarget = false;
            if (!drop.hasUrls || drop.urls.length === 0)
                return;
            for (let i = 0; i < drop.urls.length; ++i)
                AppStore.open(drop.urls[i]);
            drop.acceptProposedAction();
        }
    }
    FileDialog {
        id: openDialog
        objectName: "openDialog"
        title: "Add Model"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["3D models (*.stl *.obj *.3mf *.STL *.OBJ *.3MF)", "All files (*)"]
        onAccepted: {
            for (let i = 0; i < selectedFiles.length; ++i)
                AppStore.open(selectedFiles[i]);
        }
        onVisibleChanged: if (!visible) AppStore.showImporter = false
    }
    Connections {
        target: AppStore
        function onShowImporterChanged() {
            if (AppStore.showImporter && !openDialog.visible)
                openDialog.open();
        }
        function onShowSettingsChanged() {
            if (AppStore.showSettings)
                settingsSheet.open();
            else
                settingsSheet.close();
        }
        function onErrorMessageChanged() {
            if (AppStore.errorMessage !== "")
                errorAlert.open();
            else
                errorAlert.close();
        }
    }
    SettingsSheet {
        id: settingsSheet
        objectName: "settingsSheet"
    }
    ErrorAlert {
        id: errorAlert
        objectName: "errorAlert"
    }
}
