pragma Singleton
import QtQuick
import Larkspen.Theme

// The account lock of a security alert: show(context, notification) opens the modal
// for a notification row ({ id, nasId }; an empty nasId is none) and returns it. The
// modal sits on the window's own content item, so the caller may close meanwhile.
QtObject {
    id: dialog

    readonly property string title: "Sign out everywhere else?"
    property Component body: Component { LockAccountBody {} }

    function show(context, notification) {
        if (!context || !notification) return null
        const win = context.Window.window
        const host = win && win.contentItem ? win.contentItem : context
        return Modals.showAppModal(host, body, title, {
            "bodyProperties": {
                "notification": { "id": String(notification.id), "nasId": notification.nasId ? String(notification.nasId) : "" }
            }
        })
    }
}
