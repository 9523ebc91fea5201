import QtQuick
import Larkspen
import Larkspen.Theme

// The share sheet: the NAS's members without the user, each with Share or Unshare.
Item {
    id: body
    property var modal: null
    property string albumId
    property var rows: ({ "loading": true, "failed": false, "rows": [] })
    readonly property var members: rows.rows || []

    function reload() {
        if (body.albumId !== "")
            body.rows = LarkspenApp.albums.shareRowsOf(body.albumId)
    }

    implicitWidth: 480
    implicitHeight: Math.max(column.implicitHeight, 96)

    onAlbumIdChanged: reload()

    Connections {
        target: LarkspenApp.albums
        function onShareRowsChanged(albumId) {
            if (albumId === body.albumId)
                body.reload()
        }
    }

    Column {
        id: column
        width: parent.width
        spacing: 8

        Skeleton {
            objectName: "album-share-skeleton-1"
            visible: body.rows.loading
            shape: "line"
            lineWidth: 240
        }
        Skeleton {
            objectName: "album-share-skeleton-2"
            visible: body.rows.loading
            shape: "line"
            lineWidth: 180
        }
        EmptyState {
            objectName: "album-share-error"
            visible: !body.rows.loading && body.rows.failed
            width: parent.width
            icon: "error_outline"
            title: "Could not load members"
        }
        EmptyState {
            objectName: "album-share-empty"
            visible: !body.rows.loading && !body.rows.failed && body.members.length === 0
            width: parent.width
            icon: "group_off"
            title: "No other members yet"
        }
        Repeater {
            model: !body.rows.loading && !body.rows.failed ? body.members : []
            Item {
                required property var modelData
                objectName: "album-share-member-" + modelData.uid
                width: column.width
                height: 48
                AppAvatar {
                    id: avatar
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.displayName
                    radius: 18
                }
                AppText {
                    anchors.left: avatar.right
                    anchors.leftMargin: 12
                    anchors.right: status.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.displayName
                    elide: Text.ElideRight
                }
                AppIcon {
                    id: status
                    objectName: "album-share-status-" + modelData.uid
                    anchors.right: buttons.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: modelData.shared
                    glyph: "check_circle"
                    size: 20
                    color: Theme.colors.primary
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    AppTextButton {
                        objectName: "album-share-do-" + modelData.uid
                        label: "Share"
                        enabled: !modelData.shared
                        onTapped: LarkspenApp.albums.share(body.albumId, modelData.uid, modelData.displayName, body)
                    }
                    AppTextButton {
                        objectName: "album-share-undo-" + modelData.uid
                        label: "Unshare"
                        enabled: modelData.shared
                        onTapped: LarkspenApp.albums.unshare(body.albumId, modelData.uid, modelData.displayName, body)
                    }
                }
            }
        }
    }
}
