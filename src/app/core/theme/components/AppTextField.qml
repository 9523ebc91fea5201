import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The one text input: outlined, dense, with a floating label (or a label above),
// hint, error text, suffix, and an optional length limit without a counter.
Column {
    id: root
    property alias text: input.text
    property string label
    property string hint
    property Component suffix: null
    property bool obscure: false
    property int maxLength: -1
    property string errorText
    property bool labelAbove: false
    property var validator: null          // function(text) -> error text or ""
    property alias inputMethodHints: input.inputMethodHints
    property alias inputValidator: input.validator
    property alias field: input
    readonly property string validationError: validator ? (validator(input.text) || "") : ""
    readonly property string shownError: errorText !== "" ? errorText : validationError
    signal edited(string text)
    signal submitted(string text)

    spacing: 4
    function validate() { return validationError === "" }

    AppText {
        visible: root.labelAbove && root.label !== ""
        text: root.label
        textStyle: Theme.text.titleSmall
    }

    Item {
        width: parent.width
        height: 40

        T.TextField {
            id: input
            objectName: "textInput"
            anchors.fill: parent
            leftPadding: 16
            rightPadding: 16 + (suffixLoader.item ? suffixLoader.width + 8 : 0)
            topPadding: 9.5
            bottomPadding: 9.5
            echoMode: root.obscure ? TextInput.Password : TextInput.Normal
            maximumLength: root.maxLength > 0 ? root.maxLength : 32767
            font: Theme.text.bodyLarge.font
            color: Theme.colors.onSurface
            selectionColor: Theme.withAlpha(Theme.colors.primary, 0.3)
            selectedTextColor: Theme.colors.onSurface
            placeholderText: (root.labelAbove || root.label === "" || input.activeFocus) ? root.hint : ""
            placeholderTextColor: Theme.colors.onSurfaceVariant
            verticalAlignment: TextInput.AlignVCenter
            onTextEdited: root.edited(text)
            onAccepted: root.submitted(text)

            background: Rectangle {
                radius: 8
                color: Theme.colors.surface
                border.width: input.activeFocus ? 2 : 1
                border.color: root.shownError !== "" ? Theme.colors.error
                            : input.activeFocus ? Theme.colors.primary : Theme.colors.outline
            }
        }

        // The template field draws no placeholder of its own.
        AppText {
            objectName: "textHint"
            x: input.leftPadding
            width: Math.max(0, input.width - input.leftPadding - input.rightPadding)
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== "" && input.text === "" && input.preeditText === ""
            text: input.placeholderText
            textStyle: Theme.text.bodyLarge
            color: input.placeholderTextColor
            elide: Text.ElideRight
        }

        // Floating label: inside the field while empty and unfocused, on the border otherwise.
        Rectangle {
            id: floating
            readonly property bool floated: input.activeFocus || input.text !== ""
            visible: !root.labelAbove && root.label !== ""
            x: 12
            y: floated ? -8 : (parent.height - height) / 2
            width: floatingText.implicitWidth + 8
            height: floatingText.implicitHeight
            color: floated ? Theme.colors.surface : "transparent"
            Behavior on y { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
            AppText {
                id: floatingText
                x: 4
                text: root.label
                textStyle: floating.floated ? Theme.text.bodySmall : Theme.text.bodyLarge
                color: root.shownError !== "" ? Theme.colors.error
                     : input.activeFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            }
        }

        Loader {
            id: suffixLoader
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.suffix
        }
    }

    AppText {
        visible: root.shownError !== ""
        leftPadding: 16
        text: root.shownError
        textStyle: Theme.text.bodySmall
        color: Theme.colors.error
    }
}
