import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Setup

// The screen of /setup/pi: the first set-up of a NAS on a single-board computer in
// two steps (admin account, drives to mount from a fixed sample). It sends nothing
// and keeps nothing once left.
Item {
    id: page
    objectName: "pi-setup-screen"

    property var route: null
    property int step: 0
    property bool done: false
    property bool adminChecked: false
    // The ticked drives' indexes.
    property var selected: []
    property string driveError: ""
    readonly property var drives: ["sda1 — 931 GB", "sdb1 — 465 GB"]

    function toggleDrive(index) {
        const next = page.selected.filter(i => i !== index);
        if (next.length === page.selected.length)
            next.push(index);
        page.selected = next;
        page.driveError = "";
    }

    function primary() {
        if (page.step === 0) {
            page.adminChecked = true;
            if (admin.validate())
                page.step = 1;
            return;
        }
        if (page.selected.length === 0) {
            page.driveError = "Select at least one drive";
            return;
        }
        page.done = true;
    }

    SetupWizard {
        anchors.fill: parent
        subtitle: "Set up your Pi NAS."
        doneSubtitle: "Pi Setup Complete"
        titles: ["Admin account", "Drives"]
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
        Column {
            objectName: "setup-drives-step"
            visible: page.step === 1
            width: parent.width
            spacing: 4
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.titleMedium
                text: "Select drives to mount"
            }
            Repeater {
                model: page.drives.length
                Item {
                    id: driveRow
                    required property int index
                    readonly property bool ticked: page.selected.indexOf(index) >= 0
                    objectName: "drive-" + index
                    width: parent.width
                    height: 48
                    AppCheckbox {
                        id: box
                        objectName: "drive-box-" + driveRow.index
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        checked: driveRow.ticked
                        onToggled: {
                            page.toggleDrive(driveRow.index);
                            // The click flipped `checked` itself: follow the selection again.
                            checked = Qt.binding(() => driveRow.ticked);
                        }
                    }
                    AppText {
                        anchors.left: box.right
                        anchors.leftMargin: 8
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        textStyle: Theme.text.bodyLarge
                        text: page.drives[driveRow.index]
                    }
                    TapHandler {
                        // The box answers its own taps.
                        onTapped: eventPoint => {
                            if (eventPoint.position.x > box.x + box.width)
                                page.toggleDrive(driveRow.index);
                        }
                    }
                }
            }
            AppText {
                objectName: "setup-drive-error"
                visible: page.driveError !== ""
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodySmall
                color: Theme.colors.error
                text: page.driveError
            }
        }
    }
}
