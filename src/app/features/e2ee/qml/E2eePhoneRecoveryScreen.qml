import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme

// The page of /settings/encryption/phone-recovery: the phone recovery panel alone;
// once it has saved the new passphrase the files replace this page.
Item {
    id: page
    objectName: "e2ee-phone-recovery-screen"

    property var route: null
    property var router: LarkspenApp.router

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    // App bar
    Rectangle {
        id: appBar
        objectName: "e2ee-phone-recovery-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "e2ee-phone-recovery-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            // rootStack: canPop() alone would not re-run the binding.
            visible: page.router ? page.router.rootStack.length > 0 && page.router.canPop() : false
            onTapped: page.router.pop()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Unlock with your phone"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Flickable {
        id: flick
        objectName: "e2ee-phone-recovery-scroll"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: constraint.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }

        ContentConstraint {
            id: constraint
            x: 24
            y: 24
            width: flick.width - 48
            maxWidth: 480
            E2eePhoneRecoveryPanel {
                width: parent.width
                onCompleted: if (page.router) page.router.go("/files")
            }
        }
    }
}
