import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Dividers: outlineVariant, 1 px.
T.MenuSeparator {
    implicitWidth: 200
    implicitHeight: 1 + topPadding + bottomPadding
    padding: 0
    topPadding: 4
    bottomPadding: 4
    contentItem: Rectangle {
        implicitHeight: 1
        color: Theme.colors.outlineVariant
    }
}
