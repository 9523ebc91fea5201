pragma Singleton
import QtQuick
import Larkspen
import Larkspen.Theme

// Leaving, forgetting and resetting a NAS: each call opens its dialog over the
// window of `context` (any item of the calling page) and returns the modal (null when
// nothing opened).
QtObject {
    id: flows

    property Component leaveBody: Component { LeaveNasBody {} }
    property Component forgetBody: Component { ForgetNasBody {} }
    property Component resetBody: Component { ResetDeviceBody {} }
    property Component guardComponent: Component { DismissGuard {} }

    function hostOf(context) {
        const win = context.Window.window
        return win && win.contentItem ? win.contentItem : context
    }

    // A member leaves the active NAS (the modal has no dismiss lock).
    function showLeaveNasFlow(context, deviceId) {
        if (!context || !deviceId || !LarkspenApp.nasRemoval) return null
        return Modals.showAppModal(hostOf(context), leaveBody, "Leave This NAS",
                                   { "bodyProperties": { "deviceId": String(deviceId) } })
    }

    function showGuarded(context, body, title) {
        const host = hostOf(context)
        const guard = guardComponent.createObject(host)
        const modal = Modals.showAppModal(host, body, title,
                                          { "preventDismiss": guard, "bodyProperties": { "guard": guard } })
        if (!modal) {
            guard.destroy()
            return null
        }
        modal.finished.connect(function () { guard.destroy() })
        return modal
    }

    function showForgetNasFlow(context) {
        if (!context || !LarkspenApp.nasRemoval) return null
        return showGuarded(context, forgetBody, "Forget a NAS")
    }

    // After the dialog closed, however it closed, a NAS it reset is forgotten (while
    // the calling page still lives).
    function showResetDeviceFlow(context) {
        if (!context || !LarkspenApp.nasRemoval) return null
        const removal = LarkspenApp.nasRemoval
        removal.beginResetFlow()
        const modal = showGuarded(context, resetBody, "Reset This Device")
        if (modal)
            modal.finished.connect(function () {
                if (context && removal) removal.finishResetFlow()
            })
        return modal
    }
}
