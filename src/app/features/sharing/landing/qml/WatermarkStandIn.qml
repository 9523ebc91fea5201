import QtQuick
import Larkspen.Theme

// Stands in for the watermark over a preview link's content (a later step): the
// viewer's name and the local time, from "anonymous|<Unix seconds>".
Item {
    id: root
    objectName: "share-watermark"
    property string header
    readonly property var parts: header.split("|")
    readonly property string who: parts.length > 0 ? parts[0] : ""
    readonly property string when: parts.length > 1 && parts[1] !== ""
                                   ? Qt.formatDateTime(new Date(Number(parts[1]) * 1000), "yyyy-MM-dd HH:mm") : ""
    enabled: false
    clip: true

    AppText {
        objectName: "share-watermark-text"
        anchors.centerIn: parent
        rotation: -20
        text: root.who + "  " + root.when
        textStyle: Theme.text.titleMedium
        color: Theme.withAlpha(Theme.colors.onSurface, 0.28)
    }
}
