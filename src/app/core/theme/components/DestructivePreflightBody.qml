import QtQuick
import Larkspen.Theme

// The body of the "Unsaved Changes" sheet: the view the controller names (warning,
// saving, conflict, give-up or error). No button is ever disabled or busy.
Column {
    id: root
    property var modal: null
    property QtObject controller: null
    readonly property string view: controller ? controller.view : "warning"
    spacing: 12

    Connections {
        target: root.controller
        function onDecided(decision) { if (root.modal) root.modal.done(decision) }
    }

    // Warning
    StatusBanner {
        objectName: "destructive-preflight-warning"
        visible: root.view === "warning"
        width: parent.width
        icon: "warning_amber_rounded"
        tone: AppStatusTone.Warning
        message: root.controller ? root.controller.warningText : ""
    }
    SecondaryButton {
        objectName: "destructive-preflight-keep"
        visible: root.view === "warning"
        fullWidth: true
        label: "Keep them"
        onTapped: root.controller.keepCopies()
    }
    DestructiveButton {
        objectName: "destructive-preflight-delete"
        visible: root.view === "warning"
        fullWidth: true
        label: "Delete them anyway"
        onTapped: root.controller.deleteCopies()
    }
    PrimaryButton {
        objectName: "destructive-preflight-save-first"
        visible: root.view === "warning"
        fullWidth: true
        label: "Save them first, then continue"
        onTapped: root.controller.saveFirst()
    }

    // Saving
    StatusBanner {
        objectName: "destructive-preflight-saving"
        visible: root.view === "saving"
        width: parent.width
        icon: "cloud_upload_rounded"
        tone: root.controller ? root.controller.bannerTone : AppStatusTone.Info
        message: root.controller ? root.controller.bannerText : ""
    }
    AppProgressBar {
        objectName: "destructive-preflight-progress"
        visible: root.view === "saving"
        width: parent.width
        tone: AppStatusTone.Info
        value: root.controller ? root.controller.progress : 0
    }
    AppText {
        objectName: "destructive-preflight-counts"
        visible: root.view === "saving"
        width: parent.width
        text: root.controller ? root.controller.countsText : ""
        textStyle: Theme.text.bodyMedium
        wrapMode: Text.Wrap
    }
    AppText {
        objectName: "destructive-preflight-time"
        visible: root.view === "saving"
        width: parent.width
        text: root.controller ? root.controller.timeText : ""
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
    Row {
        visible: root.view === "saving"
        spacing: 8
        AppTextButton {
            objectName: "destructive-preflight-switch-keep"
            label: "Keep instead"
            onTapped: root.controller.engineKeep()
        }
        AppTextButton {
            objectName: "destructive-preflight-switch-delete"
            label: "Delete anyway"
            onTapped: root.controller.engineDeleteAnyway()
        }
    }

    // Conflict
    StatusBanner {
        objectName: "destructive-preflight-conflict"
        visible: root.view === "conflict"
        width: parent.width
        icon: "warning_amber_rounded"
        tone: AppStatusTone.Warning
        message: "One of these files has a saving conflict that needs your attention first -- open it from your offline files to resolve it."
    }
    SecondaryButton {
        objectName: "destructive-preflight-conflict-keep"
        visible: root.view === "conflict"
        fullWidth: true
        label: "Keep them"
        onTapped: root.controller.engineKeep()
    }
    DestructiveButton {
        objectName: "destructive-preflight-conflict-delete"
        visible: root.view === "conflict"
        fullWidth: true
        label: "Delete them anyway"
        onTapped: root.controller.engineDeleteAnyway()
    }

    // Give-up
    StatusBanner {
        objectName: "destructive-preflight-give-up"
        visible: root.view === "giveUp"
        width: parent.width
        icon: "error_outline_rounded"
        tone: AppStatusTone.Danger
        message: "We couldn't finish saving your changes after repeated tries. Nothing was deleted."
    }
    SecondaryButton {
        objectName: "destructive-preflight-give-up-keep"
        visible: root.view === "giveUp"
        fullWidth: true
        label: "Keep them"
        onTapped: root.controller.engineKeep()
    }
    DestructiveButton {
        objectName: "destructive-preflight-give-up-delete"
        visible: root.view === "giveUp"
        fullWidth: true
        label: "Delete them anyway"
        onTapped: root.controller.engineDeleteAnyway()
    }
    PrimaryButton {
        objectName: "destructive-preflight-try-again"
        visible: root.view === "giveUp"
        fullWidth: true
        label: "Try again"
        onTapped: root.controller.engineTryAgain()
    }

    // Error
    StatusBanner {
        objectName: "destructive-preflight-error"
        visible: root.view === "error"
        width: parent.width
        icon: "error_outline_rounded"
        tone: AppStatusTone.Danger
        message: "Something went wrong while saving your changes. Nothing was deleted."
    }
    SecondaryButton {
        objectName: "destructive-preflight-error-keep"
        visible: root.view === "error"
        fullWidth: true
        label: "Keep them"
        onTapped: root.controller.keepCopies()
    }
    DestructiveButton {
        objectName: "destructive-preflight-error-delete"
        visible: root.view === "error"
        fullWidth: true
        label: "Delete them anyway"
        onTapped: root.controller.deleteCopies()
    }
    PrimaryButton {
        objectName: "destructive-preflight-error-retry"
        visible: root.view === "error"
        fullWidth: true
        label: "Try again"
        onTapped: root.controller.saveFirst()
    }
}
