import QtQuick
import Larkspen.Theme

// The NAS found a NAT that gives every connection another address: direct connections
// will keep failing from outside.
Rectangle {
    id: root
    objectName: "symmetric-nat-warning"
    radius: 8
    color: Theme.tones[AppStatusTone.Warning].background
    border.width: 1
    border.color: Theme.tones[AppStatusTone.Warning].border
    implicitHeight: texts.implicitHeight + 32
    AppIcon {
        id: mark
        x: 16
        y: 16
        glyph: "warning"
        color: Theme.tones[AppStatusTone.Warning].foreground
    }
    Column {
        id: texts
        x: 16 + 24 + 12
        y: 16
        width: root.width - x - 16
        spacing: 4
        AppText {
            width: parent.width
            text: "This network blocks direct connections"
            textStyle: Theme.text.titleSmall
            wrapMode: Text.Wrap
        }
        AppText {
            width: parent.width
            text: "Your internet router gives this device a different address for every connection, so your other devices cannot reach it directly from outside. Direct connections will keep failing here. Turn on Cloudflare Tunnel above for remote access, or move this device to a home network."
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }
}
