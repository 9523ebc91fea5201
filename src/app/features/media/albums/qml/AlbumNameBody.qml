import QtQuick
import Larkspen
import Larkspen.Theme

// The create and rename dialogs' body: one "Album name" field; the done key submits
// like the primary button. `album` set: a rename of that album, else a creation. The
// dialog closes with the album as the NAS stored it; a failure keeps it open.
Item {
    id: body
    property var modal: null
    property string fieldKey
    property string initialText
    property var album: null
    property int request: 0
    readonly property string text: field.text

    function submit() {
        const albums = LarkspenApp.albums
        const started = body.album ? albums.rename(body.album.id, field.text, body) : albums.create(field.text, body)
        if (started !== 0)
            body.request = started
    }

    implicitWidth: 400
    implicitHeight: field.implicitHeight

    onInitialTextChanged: field.text = body.initialText

    Connections {
        target: LarkspenApp.albums
        function onFinished(request, ok, value) {
            if (request === body.request && ok && body.modal)
                body.modal.done(value)
        }
    }

    AppTextField {
        id: field
        objectName: body.fieldKey
        width: parent.width
        label: "Album name"
        onSubmitted: body.submit()
        Component.onCompleted: field.field.forceActiveFocus()
    }
}
