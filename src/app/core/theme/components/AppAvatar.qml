import QtQuick
import Larkspen.Theme

// A person as a circular picture, falling back to initials; optionally with an
// edit badge (editable, emits edit()) or a progress badge while busy.
// imageBytes is a data URL of an in-memory image and wins over imageUrl.
Item {
    id: root
    property string name
    property string imageUrl
    property string imageBytes
    property real radius: 20
    property bool editable: false
    property bool busy: false
    property bool imageFailed: false
    // Not cleared on a failure: the picture's own failure would then rebind its source
    // (a binding loop); a failed picture hides itself and the initials show.
    readonly property string imageSource: imageBytes !== "" ? imageBytes : imageUrl
    readonly property bool hasBadge: editable || busy
    signal edit()

    onImageUrlChanged: imageFailed = false
    onImageBytesChanged: imageFailed = false

    implicitWidth: hasBadge ? 2 * radius + 12 : 2 * radius
    implicitHeight: implicitWidth

    Rectangle {
        id: circle
        objectName: "avatarCircle"
        width: 2 * root.radius
        height: width
        radius: root.radius
        color: Theme.colors.primaryContainer

        AppText {
            objectName: "avatarInitials"
            anchors.centerIn: parent
            visible: picture.status !== CircleImage.Ready
            text: Theme.initialsOf(root.name)
            textStyle: Theme.initialsStyleOf(root.radius)
            color: Theme.colors.onPrimaryContainer
        }
        CircleImage {
            id: picture
            objectName: "avatarImage"
            anchors.fill: parent
            source: root.imageSource
            visible: status === CircleImage.Ready
            onStatusChanged: if (status === CircleImage.Error && !root.imageFailed) root.imageFailed = true
        }
    }

    Rectangle {
        objectName: "app-avatar-busy-badge"
        visible: root.busy
        x: root.width - 12 - width
        y: root.height - 12 - height
        width: 24
        height: 24
        radius: 12
        color: Theme.colors.surface
        CircularSpinner {
            anchors.fill: parent
            anchors.margins: 2
            strokeWidth: 2
            color: Theme.colors.primary
            running: parent.visible
        }
    }

    Item {
        id: editBadge
        objectName: "app-avatar-edit-badge"
        visible: root.editable && !root.busy
        x: root.width - width
        y: root.height - width
        width: 48
        height: 48
        containmentMask: QtObject {
            function contains(point: point): bool {
                const dx = point.x - 24, dy = point.y - 24
                return dx * dx + dy * dy <= 24 * 24
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 24
            height: 24
            radius: 12
            color: Theme.colors.primary
            AppIcon {
                anchors.centerIn: parent
                glyph: "photo_camera"
                size: 16
                color: Theme.colors.onPrimary
            }
        }
        TapHandler {
            enabled: editBadge.visible
            onTapped: root.edit()
        }
    }
}
