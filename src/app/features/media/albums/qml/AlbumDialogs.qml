pragma Singleton
import QtQuick
import Larkspen.Theme

// The album screens' modals: create, rename, delete, add photos, share. Each returns
// the open modal; its finished(result) carries the answer (undefined: dismissed).
QtObject {
    id: dialogs

    property Component nameBody: Component { AlbumNameBody {} }
    property Component deleteBody: Component { AlbumDeleteBody {} }
    property Component addBody: Component { AlbumAddPhotosBody {} }
    property Component shareBody: Component { AlbumShareBody {} }

    property Component createAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "album-create-submit"
            label: "Create"
            onTapped: modal.bodyItem.submit()
        }
    }
    property Component saveAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "album-rename-submit"
            label: "Save"
            onTapped: modal.bodyItem.submit()
        }
    }
    property Component deleteAction: Component {
        DestructiveButton {
            property var modal: null
            objectName: "album-delete-confirm"
            label: "Delete"
            onTapped: modal.done(true)
        }
    }
    property Component addAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "album-add-confirm"
            label: "Add"
            enabled: !!modal && !!modal.bodyItem && !!modal.bodyItem.sheet && modal.bodyItem.sheet.canAdd
            onTapped: modal.bodyItem.sheet.add()
        }
    }

    function showCreate(context) {
        return Modals.showAppModal(context, nameBody, "Create album", {
            "actions": [createAction],
            "bodyProperties": { "fieldKey": "album-name-field" }
        })
    }
    function showRename(context, album) {
        return Modals.showAppModal(context, nameBody, "Rename album", {
            "actions": [saveAction],
            "bodyProperties": { "fieldKey": "album-rename-field", "initialText": album.name, "album": album }
        })
    }
    function showDelete(context, album) {
        return Modals.showAppModal(context, deleteBody, "Delete \"" + album.name + "\"?", {
            "actions": [deleteAction]
        })
    }
    function showAddPhotos(context, album) {
        return Modals.showAppModal(context, addBody, "Add photos", {
            "actions": [addAction],
            "bodyProperties": { "albumId": album.id }
        })
    }
    function showShare(context, album) {
        return Modals.showAppModal(context, shareBody, "Share \"" + album.name + "\"", {
            "bodyProperties": { "albumId": album.id }
        })
    }
}
