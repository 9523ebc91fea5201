import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The rounded search input: a search icon, the hint while empty, a clear button
// while not. `changed` follows every edit as it happens (no debounce here) and
// reports "" after clearing. Escape in a field with text clears it and is consumed;
// in an empty one it is left to the enclosing components.
Item {
    id: root
    property string hint
    property bool autofocus: false
    property alias text: input.text
    // The input itself, for focus.
    readonly property alias field: input
    signal changed(string text)

    implicitWidth: 320
    implicitHeight: 40

    function clear() {
        input.clear()
        root.changed("")
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.colors.surface
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus ? Theme.colors.primary : Theme.colors.outline
    }

    AppIcon {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        glyph: "search"
        size: 24
    }

    T.TextField {
        id: input
        objectName: "searchInput"
        anchors.fill: parent
        leftPadding: 44
        rightPadding: input.text !== "" ? 40 : 16
        topPadding: 8
        bottomPadding: 8
        font: Theme.text.bodyLarge.font
        color: Theme.colors.onSurface
        selectionColor: Theme.withAlpha(Theme.colors.primary, 0.3)
        selectedTextColor: Theme.colors.onSurface
        verticalAlignment: TextInput.AlignVCenter
        EnterKey.type: Qt.EnterKeySearch
        background: Item {}
        AppText {
            objectName: "searchHint"
            x: input.leftPadding
            width: input.width - input.leftPadding - input.rightPadding
            height: input.height
            visible: !input.length && !input.preeditText
            text: root.hint
            textStyle: Theme.text.bodyLarge
            color: Theme.colors.onSurfaceVariant
            elide: Text.ElideRight
        }
        onTextEdited: root.changed(text)
        Keys.onEscapePressed: event => {
            if (input.text === "") {
                event.accepted = false
                return
            }
            root.clear()
            event.accepted = true
        }
    }

    T.AbstractButton {
        objectName: "searchClear"
        visible: input.text !== ""
        width: 32
        height: 32
        x: parent.width - width - 4
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        Accessible.name: "Clear"
        onClicked: root.clear()
        background: Rectangle {
            radius: width / 2
            color: Theme.colors.onSurface
            opacity: parent.hovered ? 0.08 : 0
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                glyph: "close"
                size: 16
            }
        }
    }

    Component.onCompleted: if (root.autofocus) input.forceActiveFocus()
}
