import QtQuick
import Larkspen.Theme

// Nothing to show: icon, title, optional message, "Coming soon" chip and action.
Item {
    id: root
    property string icon
    property string title
    property string message
    property Component action: null
    property bool comingSoon: false

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 64

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, root.width - 64)
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: root.icon
            size: 64
            color: Theme.colors.onSurfaceVariant
        }
        Item { width: 1; height: 16 }
        AppText {
            objectName: "emptyTitle"
            width: parent.width
            text: root.title
            textStyle: Theme.text.titleMedium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 4; visible: root.message !== "" }
        AppText {
            objectName: "emptyMessage"
            visible: root.message !== ""
            width: parent.width
            text: root.message
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16; visible: root.comingSoon }
        Rectangle {
            objectName: "comingSoonChip"
            visible: root.comingSoon
            anchors.horizontalCenter: parent.horizontalCenter
            width: soonText.implicitWidth + 32
            height: soonText.implicitHeight + 8
            radius: height / 2
            color: "transparent"
            border.width: 1
            border.color: Theme.colors.outline
            AppText {
                id: soonText
                anchors.centerIn: parent
                text: "Coming soon"
                textStyle: Theme.text.labelMedium
                color: Theme.colors.onSurfaceVariant
            }
        }
        Item { width: 1; height: 24; visible: root.action !== null }
        Loader {
            objectName: "emptyAction"
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: root.action
        }
    }
}
