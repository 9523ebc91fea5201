pragma Singleton
import QtQuick
import Larkspen
import Larkspen.Theme

// The notifications panel as a modal bottom sheet at every width: a 16 px padding
// around a 420 px box holding the panel. Opening starts the list's first load.
QtObject {
    function showNotificationsPanel(context) {
        if (!context)
            return null;
        const controller = LarkspenApp.notifications;
        if (controller)
            controller.reload();
        const host = context.Window.window ? context.Window.window.contentItem : context;
        const sheet = sheetComponent.createObject(host, {});
        sheet.open();
        return sheet;
    }

    readonly property Component sheetComponent: Component {
        AppModal {
            objectName: "notificationsSheet"
            dialogForm: false
            body: sheetBody
        }
    }

    readonly property Component sheetBody: Component {
        Item {
            id: sheetBodyItem
            objectName: "notificationsSheetBody"
            property QtObject modal: null
            // The 420 px box, lower when the sheet's height cap leaves less: the panel
            // always shows whole, its list being what scrolls.
            implicitHeight: modal ? Math.min(420 + 32, Math.floor(modal.bodyRoom)) : 420 + 32
            NotificationsPanelBody {
                x: 16
                y: 16
                width: parent.width - 32
                height: parent.height - 32
                closePanel: function () {
                    if (sheetBodyItem.modal)
                        sheetBodyItem.modal.close();
                }
            }
        }
    }
}
