import QtQuick
import Larkspen.Theme

// The fallback of a preview's picture: shown when the picture failed, it asks for
// the next step at the end of the frame (nothing happens once it is gone).
Item {
    id: root
    signal advance()
    Component.onCompleted: KitServices.atEndOfFrame(root, () => root.advance())
}
