import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// The wrapper every kit button is built on: it sinks to 0.97 while pressed, lifts
// decorated buttons to the hero shadow while hovered, and answers taps in a
// 44 x 44 area around small buttons. Disabled means enabled: false (no action).
Item {
    id: root
    // "filled", "destructive", "outlined", "text", "icon", "iconFilled"
    property string variant: "filled"
    property string label
    property string icon
    property Component leading: null
    property bool busy: false
    property bool fullWidth: false
    property string tooltip
    readonly property bool decorated: variant === "filled" || variant === "destructive" || variant === "outlined"
    property bool elevated: decorated && enabled && !busy
    readonly property alias pressed: inner.pressed
    readonly property alias hovered: inner.hovered
    readonly property alias visualFocus: inner.visualFocus
    readonly property alias button: inner
    readonly property bool showsSpinner: busy && (variant === "filled" || variant === "destructive")
    signal tapped()

    readonly property bool isIcon: variant === "icon" || variant === "iconFilled"
    readonly property bool live: enabled && !busy
    readonly property color foreground: {
        if (variant === "destructive" && (live || busy)) return Theme.colors.onError
        if (!live) return Theme.withAlpha(Theme.colors.onSurface, 0.38)
        switch (variant) {
        case "filled": return Theme.colors.onPrimary
        case "icon": return Theme.colors.onSurfaceVariant
        default: return Theme.colors.primary
        }
    }
    readonly property color background: {
        switch (variant) {
        case "filled": return live ? Theme.colors.primary : Theme.withAlpha(Theme.colors.onSurface, 0.12)
        case "destructive": return (live || busy) ? Theme.colors.error : Theme.withAlpha(Theme.colors.onSurface, 0.12)
        case "iconFilled": return Theme.colors.surfaceContainerHighest
        default: return "transparent"
        }
    }

    implicitWidth: inner.implicitWidth
    implicitHeight: inner.implicitHeight
    width: fullWidth && parent ? parent.width : implicitWidth
    height: implicitHeight
    Layout.fillWidth: fullWidth

    Item {
        id: scaler
        anchors.fill: parent
        scale: inner.pressed ? 0.97 : 1.0
        Behavior on scale { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }

        ShadowBox {
            objectName: "buttonDecoration"
            anchors.fill: parent
            visible: root.decorated
            radius: 8
            color: Theme.colors.surface
            shadows: !root.elevated ? [] : (inner.hovered ? Theme.shadows.hero : Theme.shadows.card)
        }

        T.Button {
            id: inner
            objectName: "innerButton"
            anchors.fill: parent
            enabled: !root.busy
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            containmentMask: TapAreaMask { target: inner }
            onClicked: root.tapped()

            readonly property real hpad: root.isIcon ? 0 : (root.variant === "text" ? 12 : 16)
            implicitWidth: root.isIcon ? 40 : Math.max(40, contentRow.implicitWidth + 2 * hpad)
            implicitHeight: 40
            padding: 0

            B.ToolTip.visible: hovered && root.tooltip !== ""
            B.ToolTip.text: root.tooltip
            B.ToolTip.delay: 500

            background: Rectangle {
                radius: 8
                color: root.background
                border.width: root.variant === "outlined" ? 1 : 0
                border.color: root.live ? Theme.colors.outline : Theme.withAlpha(Theme.colors.onSurface, 0.12)
                // State layer: hover and press tint in the foreground colour.
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: root.foreground
                    opacity: !root.live ? 0 : inner.pressed ? 0.10 : inner.hovered ? 0.08 : 0
                    Behavior on opacity { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
                }
            }

            FocusRing {
                shown: inner.visualFocus
            }
            contentItem: Item {
                Row {
                    id: contentRow
                    anchors.centerIn: parent
                    spacing: 8
                    visible: !root.showsSpinner

                    Loader {
                        active: root.leading !== null && !root.isIcon
                        visible: active
                        sourceComponent: root.leading
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppIcon {
                        visible: root.icon !== "" && (root.leading === null || root.isIcon)
                        glyph: root.icon
                        size: root.variant === "text" ? 16 : 24
                        color: root.foreground
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        visible: !root.isIcon && root.label !== ""
                        text: root.label
                        textStyle: Theme.text.labelLarge
                        font: {
                            const f = Theme.fontOf(Theme.text.labelLarge, 700)
                            f.pixelSize = 14
                            return f
                        }
                        color: root.foreground
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                CircularSpinner {
                    objectName: "buttonSpinner"
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    strokeWidth: 2
                    color: root.foreground
                    visible: root.showsSpinner
                    running: visible
                }
            }
        }
    }
}
