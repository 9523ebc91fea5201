import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// The code input: one real, fully transparent text field under a row of boxes that
// ignore the pointer. Every edit keeps only the ASCII digits, then the first `length`
// of them (no maximumLength, validator or input mask: those would cut or reject a
// pasted "12-34 56" before it is filtered). Enter submits whatever is there; the
// input never submits by itself.
Item {
    id: root
    property alias text: field.text
    property int length: 6
    property bool autofocus: true
    property alias field: field
    readonly property int activeBox: KitFormat.otpActiveBox(field.text.length, length, enabled, field.activeFocus)
    signal changed(string text)
    signal submitted(string text)

    implicitWidth: boxes.implicitWidth
    implicitHeight: 54
    Component.onCompleted: if (autofocus) field.forceActiveFocus()

    B.TextField {
        id: field
        objectName: "otpField"
        anchors.fill: parent
        opacity: 0
        enabled: root.enabled
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        echoMode: TextInput.Normal
        cursorDelegate: Item {}
        background: Item {}
        selectByMouse: false

        property string kept: ""
        onTextChanged: {
            const digits = KitFormat.otpDigits(text, root.length)
            if (digits !== text) {
                text = digits
                return
            }
            if (digits === kept) return
            kept = digits
            root.changed(digits)
        }
        onAccepted: root.submitted(text)

        // Qt 6.4's TextField has no context menu of its own.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => {
                field.forceActiveFocus()
                menu.popup(point.position.x, point.position.y)
            }
        }
        B.Menu {
            id: menu
            objectName: "otpMenu"
            B.MenuItem {
                objectName: "otpPaste"
                text: "Paste"
                enabled: field.canPaste
                onTriggered: field.paste()
            }
        }
    }

    Row {
        id: boxes
        anchors.centerIn: parent
        spacing: 8
        // The row keeps its natural size and scales down uniformly when space is short.
        scale: root.width > 0 && implicitWidth > root.width ? root.width / implicitWidth : 1
        enabled: false

        Repeater {
            model: root.length
            Item {
                id: box
                required property int index
                readonly property bool active: root.activeBox === index
                readonly property string digit: index < field.text.length ? field.text.charAt(index) : ""
                objectName: "otpBox-" + index
                width: 46
                height: 54

                ShadowBox {
                    anchors.fill: parent
                    radius: 8
                    duration: 150
                    color: Theme.colors.surface
                    borderColor: box.active ? Theme.colors.primary : Theme.colors.outlineVariant
                    borderWidth: 1.5
                    shadows: box.active ? [{ color: Theme.withAlpha(Theme.colors.primary, 0.12), y: 0, blur: 0, spread: 3 }] : []
                }
                AppText {
                    anchors.centerIn: parent
                    text: box.digit
                    textStyle: Theme.text.titleLarge
                    weight: 700
                }
                Rectangle {
                    objectName: "otpCaret"
                    anchors.centerIn: parent
                    visible: box.active && box.digit === ""
                    width: 2
                    height: 20
                    color: Theme.colors.primary
                }
            }
        }
    }
}
