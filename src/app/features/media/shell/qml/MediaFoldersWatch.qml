import QtQml
import QtQml.Models
import Larkspen

// Watches the media-folders list of one class ("" for every class) while it lives: the
// rows given `folders` share that list, and it is dropped once its last watch goes. A
// new class watches its own list and lets the old one go.
Instantiator {
    id: watch
    property string mediaClass
    readonly property var folders: watch.object && watch.object.handle ? watch.object.handle.controller : null
    model: [watch.mediaClass]
    delegate: QtObject {
        id: holder
        required property string modelData
        property var handle: null
        // Not while the engine ends (the screen's bindings then drop to defaults).
        Component.onCompleted: {
            if (typeof LarkspenApp.mediaFolders === "function")
                holder.handle = LarkspenApp.mediaFolders(holder.modelData, holder)
        }
    }
}
