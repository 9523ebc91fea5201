import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "Open-source licences": the libraries this build links and the notices registered at
// start; a tap on an entry shows (or hides) its whole text, read when it opens.
ColumnLayout {
    id: body
    objectName: "licences-body"

    property var modal: null
    // The page's licence model (made by the settings screen's model).
    property var content: null
    readonly property var entries: content ? content.entries : []

    width: parent ? parent.width : 480
    spacing: 8

    ListView {
        id: list
        objectName: "licences-list"
        Layout.fillWidth: true
        Layout.preferredHeight: body.modal ? Math.max(200, body.modal.bodyRoom - 8) : 480
        clip: true
        spacing: 4
        model: body.entries.length
        delegate: Item {
            id: entry
            required property int index
            readonly property var row: body.entries[index] || ({})
            property bool expanded: false
            property string licence: ""
            objectName: "licence-" + index
            width: ListView.view ? ListView.view.width : 0
            implicitHeight: column.implicitHeight + 16

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.tokens.hover
                visible: hover.hovered
            }
            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 8
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        AppText {
                            objectName: "licence-title-" + entry.index
                            Layout.fillWidth: true
                            text: entry.row.title || ""
                            textStyle: Theme.text.bodyLarge
                        }
                        AppText {
                            Layout.fillWidth: true
                            visible: (entry.row.subtitle || "") !== ""
                            text: entry.row.subtitle || ""
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    AppIcon {
                        glyph: entry.expanded ? "expand_less" : "expand_more"
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                AppText {
                    objectName: "licence-text-" + entry.index
                    Layout.fillWidth: true
                    visible: entry.expanded
                    text: entry.licence
                    textStyle: Theme.text.bodySmall
                    wrapMode: Text.Wrap
                }
            }
            HoverHandler {
                id: hover
            }
            TapHandler {
                onTapped: {
                    if (!entry.expanded && entry.licence === "" && body.content)
                        entry.licence = body.content.textOf(entry.index)
                    entry.expanded = !entry.expanded
                }
            }
        }
    }
}
