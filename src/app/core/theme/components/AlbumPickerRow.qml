import QtQuick
import Larkspen.Theme

// A photo album in the backup album picker: a checkbox, the name over what the
// measurement found, and "Try again" when it failed and a retry is offered. A tap
// anywhere toggles it.
Item {
    id: root
    property string name
    // undefined while unknown.
    property var itemCount: undefined
    property var totalBytes: undefined
    property int unknownSizeCount: 0
    property bool measuring: false
    property bool measureFailed: false
    property bool canRetry: false
    property bool selected: false
    property bool sample: false
    readonly property string subtitle: {
        if (measureFailed) return "Could not measure this album"
        if (itemCount !== undefined && itemCount !== null && totalBytes !== undefined && totalBytes !== null) {
            let text = itemCount + " items \u00b7 " + FileKit.formatBytes(totalBytes)
            if (unknownSizeCount >= 1) text += " \u00b7 " + unknownSizeCount + " of unknown size"
            return text
        }
        if (measuring) return "Measuring\u2026"
        return ""
    }
    signal changed(bool selected)
    signal retry()

    implicitWidth: 360
    implicitHeight: Math.max(44, lines.implicitHeight + 8)

    TapHandler { onTapped: root.changed(!root.selected) }

    Row {
        width: root.width
        height: root.height
        spacing: 8
        AppCheckbox {
            objectName: "albumCheckbox"
            checked: root.selected
            anchors.verticalCenter: parent.verticalCenter
            onToggled: {
                const value = checked
                checked = Qt.binding(() => root.selected)
                root.changed(value)
            }
        }
        Column {
            id: lines
            width: parent.width - 48 - (retryButton.visible ? retryButton.width + 8 : 0)
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                width: parent.width
                text: root.name
                textStyle: Theme.text.bodyLarge
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                objectName: "albumSubtitle"
                visible: root.subtitle !== "" && !root.sample
                width: parent.width
                text: root.subtitle
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MockValue {
                visible: root.subtitle !== "" && root.sample
                text: root.subtitle
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
        }
        AppTextButton {
            id: retryButton
            objectName: "album-measure-retry"
            visible: root.measureFailed && root.canRetry
            label: "Try again"
            anchors.verticalCenter: parent.verticalCenter
            onTapped: root.retry()
        }
    }
}
