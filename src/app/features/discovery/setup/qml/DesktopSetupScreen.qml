import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Setup

// The screen of /setup/desktop: the first set-up of a NAS on a desktop computer in
// three steps (admin account, storage folder, remote access). It sends nothing and
// keeps nothing once left.
Item {
    id: page
    objectName: "desktop-setup-screen"

    property var route: null
    property int step: 0
    property bool done: false
    property bool remoteAccess: false
    property bool adminChecked: false
    property bool storageChecked: false

    function primary() {
        if (page.step === 0) {
            page.adminChecked = true;
            if (!admin.validate())
                return;
        } else if (page.step === 1) {
            page.storageChecked = true;
            if (!storageField.validate())
                return;
        } else if (page.step === 2) {
            page.done = true;
            return;
        }
        page.step += 1;
    }

    SetupWizard {
        anchors.fill: parent
        subtitle: "Set up your desktop NAS."
        doneSubtitle: "Desktop Setup Complete"
        titles: ["Admin account", "Storage", "Remote access"]
        step: page.step
        done: page.done
        onBackRequested: if (page.step > 0) page.step -= 1
        onPrimaryRequested: page.primary()

        AdminAccountFields {
            id: admin
            objectName: "setup-admin-step"
            visible: page.step === 0
            width: parent.width
            checked: page.adminChecked
        }
        AppTextField {
            id: storageField
            objectName: "setup-storage-path"
            visible: page.step === 1
            width: parent.width
            label: "Storage folder path"
            text: "LarkspenData"
            validator: function (value) {
                return page.storageChecked ? SetupRules.nameError(value) : "";
            }
            onSubmitted: page.primary()
        }
        Item {
            objectName: "setup-remote-step"
            visible: page.step === 2
            width: parent.width
            height: Math.max(remoteLabel.implicitHeight, remoteSwitch.implicitHeight)
            AppText {
                id: remoteLabel
                anchors.left: parent.left
                anchors.right: remoteSwitch.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodyLarge
                text: "Enable remote access (Cloudflare Tunnel)"
            }
            StateSwitch {
                id: remoteSwitch
                objectName: "setup-remote-toggle"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                on: page.remoteAccess
                onToggleRequested: wanted => page.remoteAccess = wanted
            }
        }
    }
}
