import QtQuick
import Larkspen.Theme

// Names the transport the application uses to reach the active NAS.
StatusChip {
    objectName: "shell-connection-chip"
    property var controller: null
    label: controller ? controller.chipLabel : "Offline"
    tone: controller ? controller.chipTone : AppStatusTone.Danger
}
