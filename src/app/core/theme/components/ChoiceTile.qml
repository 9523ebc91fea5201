import QtQuick
import Larkspen.Theme

// One option of a choice sheet, drawn as a card.
AppCard {
    id: root
    property var option: ({})
    readonly property bool optionEnabled: option.enabled !== false
    signal chosen(var value)

    objectName: option.key || ""
    inset: 16
    raised: false
    tappable: optionEnabled
    onTapped: chosen(option.value)

    Row {
        width: parent.width
        spacing: 16
        IconAvatar {
            id: avatar
            icon: root.option.icon || ""
            tint: root.optionEnabled ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            square: true
            size: 40
            iconSize: 24
            cornerRadius: 8
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            width: parent.width - avatar.width - 16 - (trailingIcon.visible ? trailingIcon.width + 8 : 0)
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                width: parent.width
                text: root.option.title || ""
                textStyle: Theme.text.titleMedium
                color: root.optionEnabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
            }
            AppText {
                width: parent.width
                text: root.option.subtitle || ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }
        }
        AppIcon {
            id: trailingIcon
            visible: (root.option.trailing || "") !== ""
            glyph: root.option.trailing || ""
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
