import QtQuick
import Larkspen.Theme

// The kit's snack bar: a floating bar (corners of 8, lifted off the edges) in the
// inverse surface colours, with an optional action. Where it stands and how long it
// stays is the screen's choice.
Item {
    id: root
    property string message
    property string actionLabel
    signal action()

    // From the message's natural width (the row's own width follows the bar's).
    implicitWidth: Math.min(560, messageText.implicitWidth + (actionButton.visible ? actionButton.implicitWidth + 8 : 0) + 24)
    implicitHeight: Math.max(48, messageText.implicitHeight + 28)

    ShadowBox {
        anchors.fill: parent
        radius: 8
        color: Theme.colors.inverseSurface
        shadows: Theme.shadows.floating
    }
    Row {
        id: row
        x: 16
        width: root.width - 24
        height: root.height
        spacing: 8
        AppText {
            id: messageText
            objectName: "snackMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (actionButton.visible ? actionButton.width + 8 : 0)
            text: root.message
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.onInverseSurface
            wrapMode: Text.Wrap
        }
        AnimatedButton {
            id: actionButton
            objectName: "snackAction"
            visible: root.actionLabel !== ""
            anchors.verticalCenter: parent.verticalCenter
            variant: "text"
            label: root.actionLabel
            onTapped: root.action()
        }
    }
}
