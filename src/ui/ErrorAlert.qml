import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellomar.Store

// The one error line of the store, as an alert; however it is dismissed, the error is cleared.
Dialog {
    id: alert
    modal: true
    title: "Vellomar Slicer"
    width: 360
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    padding: 20
    topPadding: 12
    property string message: AppStore.errorMessage
    onClosed: AppStore.errorMessage = ""

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    background: Rectangle {
        radius: 12
        color: "#1f2023"
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
    header: Label {
        objectName: "alertTitle"
        text: alert.title
        font.pointSize: Theme.fontSize(13)
        font.weight: Font.DemiBold
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignHCenter
        topPadding: 20
    }
    contentItem: Label {
        objectName: "alertMessage"
        text: alert.message
        font.pointSize: Theme.fontSize(12)
        color: Theme.textSecondary
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
    footer: Item {
        implicitHeight: okButton.implicitHeight + 20
        GlassButton {
            id: okButton
            objectName: "alertOK"
            text: "OK"
            prominent: true
            tint: Theme.orange
            minimumWidth: 80
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            onClicked: alert.close()
        }
    }
}
