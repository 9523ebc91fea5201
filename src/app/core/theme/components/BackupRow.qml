import QtQuick
import Larkspen.Theme

// One backup job: its state in words and glyph, and when it last ran. The state is
// BackupRowState (`rowState`: Item's own `state` is taken); `lastRunAt` is the
// record's time text as carried, shown as its year, month and day without a move to
// local time (formatted in C++: a date handed to QML would turn local).
Item {
    id: root
    property string title
    property string subtitle
    property int rowState: BackupRowState.Idle
    property string lastRunAt
    property var onTap: null
    property bool sample: false
    property Component trailing: null
    readonly property var look: KitFormat.backupRowLook(rowState)
    readonly property color stateColor: look.role === "success" ? Theme.status.success
                                      : look.role === "error" ? Theme.colors.error : Theme.colors.onSurfaceVariant
    readonly property string statusLine: KitFormat.backupStatusLine(rowState, lastRunAt)

    implicitWidth: 360
    implicitHeight: Math.max(44, column.implicitHeight + 16)

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.tokens.hover
        opacity: hover.hovered ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
    }

    Row {
        x: 8
        width: root.width - 16
        height: root.height
        spacing: 12

        AppIcon {
            objectName: "backupGlyph"
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.look.glyph
            size: 24
            color: root.stateColor
        }
        Column {
            id: column
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24 - chevron.width - (trailingLoader.item ? trailingLoader.width + 12 : 0) - 24
            spacing: 2

            AppText {
                visible: !root.sample
                width: parent.width
                text: root.title
                textStyle: Theme.text.bodyLarge
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MockValue {
                visible: root.sample
                text: root.title
                textStyle: Theme.text.bodyLarge
            }
            AppText {
                visible: !root.sample
                width: parent.width
                text: root.subtitle
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MockValue {
                visible: root.sample
                text: root.subtitle
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
            AppText {
                objectName: "backupStatusLine"
                visible: !root.sample
                width: parent.width
                text: root.statusLine
                textStyle: Theme.text.bodySmall
                color: root.stateColor
                wrapMode: Text.Wrap
            }
            MockValue {
                visible: root.sample
                text: root.statusLine
                textStyle: Theme.text.bodySmall
                color: root.stateColor
            }
        }
        Loader {
            id: trailingLoader
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.trailing
        }
        AppIcon {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            glyph: "chevron_right"
            color: Theme.colors.onSurfaceVariant
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler {
        onTapped: if (typeof root.onTap === "function") root.onTap()
    }
}
