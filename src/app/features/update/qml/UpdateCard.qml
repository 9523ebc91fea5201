import QtQuick
import Larkspen
import Larkspen.Theme

// The "Software update" card of the settings screen (administrators only): the
// active NAS's update status with one body per state, the NAS's refusal of the last
// action, and a line when the NAS found a release newer than this application.
// Nothing is kept here: every redraw comes from the controller's state, and no
// button waits for its action.
AppCard {
    id: card
    objectName: "settings-update-card"

    // The update controller (LarkspenApp.update).
    property var controller: LarkspenApp.update
    // The phone-app notice's provider, for the platform this build serves.
    property var platform: LarkspenApp.apkUpdate

    readonly property var uiState: controller ? controller.state : null
    readonly property var defaultStatus: ({
            "state": "idle",
            "currentVersion": "",
            "latestTag": "",
            "error": "",
            "checkedAt": null,
            "frontendSupported": false,
            "devBuild": false,
            "serviceUnitStale": false,
            "serviceUnitHint": "",
            "needsUser": false
        })
    readonly property var status: uiState && uiState.status ? uiState.status : defaultStatus
    readonly property bool busy: !!uiState && uiState.busy === true
    readonly property string errorText: uiState && uiState.error ? uiState.error : ""
    // devBuild wins over every state; a state the client does not know reads as idle.
    readonly property string body: status.devBuild ? "dev"
                                 : status.state === "waiting_network" ? "waiting"
                                 : status.state === "installing" ? "installing"
                                 : status.state === "failed" ? "failed"
                                 : status.state === "available" ? "available"
                                 : "upToDate"
    readonly property bool playManagedAndroid: !!platform && platform.playManagedAndroid === true
    readonly property bool showsAppLine: !!uiState && uiState.appUpdateAvailable === true && !playManagedAndroid

    inset: 16

    Column {
        id: content
        width: card.width - 2 * card.inset
        spacing: 12

        SectionHeader {
            width: parent.width
            title: "Software update"
        }
        StatusBanner {
            objectName: "update-error-banner"
            visible: card.errorText !== ""
            width: parent.width
            tone: AppStatusTone.Danger
            icon: "error"
            message: card.errorText
        }
        StatusBanner {
            objectName: "update-unit-stale-banner"
            visible: card.status.serviceUnitStale === true
            width: parent.width
            tone: AppStatusTone.Warning
            icon: "build"
            message: "Service definition out of date — " + (card.status.serviceUnitHint || "")
        }

        // Up to date (and every state the client does not know).
        Item {
            objectName: "update-up-to-date-body"
            visible: card.body === "upToDate"
            width: parent.width
            height: visible ? Math.max(versionColumn.implicitHeight, checkButton.implicitHeight) : 0
            Column {
                id: versionColumn
                anchors.left: parent.left
                anchors.right: checkButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                AppText {
                    objectName: "update-current-version"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textStyle: Theme.text.bodyLarge
                    text: "Current version " + (card.status.currentVersion !== "" ? card.status.currentVersion
                                                : (card.uiState ? card.uiState.appVersion : ""))
                }
                AppText {
                    objectName: "update-checked-at"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.outline
                    text: card.status.checkedAt ? "Checked " + LarkspenApp.relativeTimeLabel(card.status.checkedAt)
                                                : "Never checked"
                }
            }
            SecondaryButton {
                id: checkButton
                objectName: "update-check-btn"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: "Check for updates"
                enabled: !card.busy
                onTapped: if (card.controller) card.controller.startCheckNow()
            }
        }

        // A release was found.
        Column {
            objectName: "update-available-body"
            visible: card.body === "available"
            width: parent.width
            spacing: 16
            Column {
                width: parent.width
                spacing: 2
                Row {
                    spacing: 8
                    AppBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        count: 1
                    }
                    AppText {
                        objectName: "update-available-text"
                        anchors.verticalCenter: parent.verticalCenter
                        textStyle: Theme.text.bodyLarge
                        text: "Update available: " + (card.status.latestTag || "")
                    }
                }
                AppText {
                    objectName: "update-available-frontend"
                    visible: card.status.frontendSupported === true
                    width: parent.width
                    wrapMode: Text.Wrap
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.outline
                    text: "Desktop app updates on next launch"
                }
            }
            PrimaryButton {
                objectName: "update-apply-btn"
                label: "Update"
                enabled: !card.busy
                onTapped: if (card.controller) card.controller.startApplyNow()
            }
        }

        // The NAS applies the release; its service restarts.
        Row {
            objectName: "update-installing-body"
            visible: card.body === "installing"
            spacing: 12
            AppLoadingIndicator {
                anchors.verticalCenter: parent.verticalCenter
                size: 32
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                textStyle: Theme.text.bodyLarge
                text: "Backend is restarting — reconnecting…"
            }
        }

        // The update waits for the NAS to have internet.
        Column {
            objectName: "update-waiting-body"
            visible: card.body === "waiting"
            width: parent.width
            spacing: 16
            AppText {
                objectName: "update-waiting-needs-user"
                visible: card.status.needsUser === true
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodyLarge
                text: "The NAS has no internet. Connect it to a working internet connection."
            }
            Row {
                visible: card.status.needsUser !== true
                width: parent.width
                spacing: 12
                AppLoadingIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 32
                }
                AppText {
                    objectName: "update-waiting-text"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 44
                    wrapMode: Text.Wrap
                    textStyle: Theme.text.bodyLarge
                    text: "Waiting for internet — the update will continue by itself"
                }
            }
            PrimaryButton {
                objectName: "update-network-retry-btn"
                visible: card.status.needsUser === true
                label: "Try again"
                onTapped: if (card.controller) card.controller.startRetryNetwork()
            }
        }

        // The last attempt failed.
        Column {
            objectName: "update-failed-body"
            visible: card.body === "failed"
            width: parent.width
            spacing: 16
            Column {
                width: parent.width
                spacing: 4
                StatusChip {
                    label: "Update failed"
                    tone: AppStatusTone.Danger
                }
                AppText {
                    objectName: "update-failed-error"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textStyle: Theme.text.bodySmall
                    text: card.status.error !== "" ? card.status.error : "Unknown error"
                }
            }
            SecondaryButton {
                objectName: "update-retry-btn"
                label: "Retry"
                enabled: !card.busy
                onTapped: if (card.controller) card.controller.startApplyNow()
            }
        }

        // A development build updates by hand only.
        Column {
            objectName: "update-dev-body"
            visible: card.body === "dev"
            width: parent.width
            spacing: 4
            StatusChip {
                label: "Development build"
                tone: AppStatusTone.Info
            }
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodySmall
                color: Theme.colors.outline
                text: "Automatic updates are disabled for development builds."
            }
        }

        AppText {
            objectName: "update-app-version-line"
            visible: card.showsAppLine
            width: parent.width
            topPadding: 4  // 16 pixels below the body with the column's spacing
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            text: "New app version " + (card.status.latestTag || "") + " available"
        }
    }
}
