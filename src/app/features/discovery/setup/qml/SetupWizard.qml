import QtQuick
import Larkspen
import Larkspen.Theme

// The frame both set-up wizards share, in the sign-in layout: the step indicator in a
// card, the current step's content (the children, each showing only on its step) in
// a card, and "Back" and the primary button; once done, the "Setup complete" card,
// whose button goes to the dashboard in place of this page.
Item {
    id: wizard

    property string subtitle
    property string doneSubtitle
    property var titles: []
    property int step: 0
    property bool done: false
    default property alias content: stepColumn.data
    readonly property bool lastStep: step === titles.length - 1

    signal backRequested()
    signal primaryRequested()

    AuthScaffold {
        anchors.fill: parent
        subtitle: wizard.done ? wizard.doneSubtitle : wizard.subtitle

        child: Column {
            id: column
            spacing: 16

            AppCard {
                objectName: "setup-steps-card"
                visible: !wizard.done
                width: column.width
                StepIndicator {
                    objectName: "setup-steps"
                    width: column.width - 32
                    labels: wizard.titles
                    current: wizard.step
                }
            }
            AppCard {
                objectName: "setup-step-card"
                visible: !wizard.done
                width: column.width
                Column {
                    id: stepColumn
                    width: column.width - 32
                    spacing: 16
                }
            }
            Item {
                visible: !wizard.done
                width: column.width
                height: Math.max(backButton.implicitHeight, continueButton.implicitHeight)
                SecondaryButton {
                    id: backButton
                    objectName: "setup-back"
                    visible: wizard.step > 0
                    anchors.left: parent.left
                    label: "Back"
                    onTapped: wizard.backRequested()
                }
                PrimaryButton {
                    id: continueButton
                    objectName: "setup-continue"
                    anchors.right: parent.right
                    label: wizard.lastStep ? "Finish" : "Continue"
                    onTapped: wizard.primaryRequested()
                }
            }

            AppCard {
                objectName: "setup-done-card"
                visible: wizard.done
                width: column.width
                inset: 24
                Column {
                    width: column.width - 48
                    spacing: 16
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyph: "check_circle"
                        size: 64
                        color: Theme.colors.primary
                    }
                    AppText {
                        objectName: "setup-done-title"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Setup complete"
                        textStyle: Theme.text.titleLarge
                        weight: 700
                    }
                    PrimaryButton {
                        objectName: "setup-done"
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Go to dashboard"
                        onTapped: if (LarkspenApp.router) LarkspenApp.router.go("/")
                    }
                }
            }
        }
    }
}
