import QtQuick
import Larkspen.Theme

// The dashboard's header row: the NAS's name (or "Dashboard") with its status chip,
// then Refresh and the profile's avatar button.
Item {
    id: root
    property string title
    property string chipLabel
    property int chipTone: AppStatusTone.Neutral
    signal refreshRequested()
    signal profileRequested()

    objectName: "dashboard-page-header"
    implicitHeight: Math.max(titleText.implicitHeight, refresh.implicitHeight, 40)

    Row {
        id: left
        anchors.left: parent.left
        anchors.right: buttons.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        AppText {
            id: titleText
            objectName: "dashboard-title"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, left.width - (chip.visible ? chip.width + left.spacing : 0))
            text: root.title
            textStyle: Theme.text.headlineSmall
            weight: 700
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        StatusChip {
            id: chip
            objectName: "dashboard-header-status"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.chipLabel !== ""
            label: root.chipLabel
            tone: root.chipTone
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        AppIconButton {
            id: refresh
            objectName: "dashboard-refresh"
            anchors.verticalCenter: parent.verticalCenter
            icon: "refresh"
            tooltip: "Refresh"
            onTapped: root.refreshRequested()
        }
        RoundIconButton {
            objectName: "dashboard-profile"
            anchors.verticalCenter: parent.verticalCenter
            icon: "person"
            tooltip: "Profile"
            onTapped: root.profileRequested()
        }
    }
}
