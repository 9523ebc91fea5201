import QtQuick
import Larkspen.Theme

// showCloudMembersSheet: the application modal "Members" over the member list of a
// NAS registry key; the callback (optional) runs when the modal closes.
QtObject {
    property Component body: Component { CloudMembersSheet {} }

    function showCloudMembersSheet(context, registryKey, callback) {
        const modal = Modals.showAppModal(context, body, "Members", {
            "bodyProperties": { "registryKey": registryKey }
        })
        if (modal && callback)
            modal.finished.connect(() => callback())
        return modal
    }
}
