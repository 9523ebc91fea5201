import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The titled modal: a centred dialog from 600 px of window width, a bottom sheet
// below. Made by Modals.showAppModal; `finished` carries the result, or undefined
// when the user dismissed it.
T.Popup {
    id: root
    objectName: "appModal"

    property string title
    property Component body: null
    property var bodyProperties: ({})
    property var actions: []
    property QtObject preventDismiss: null
    property bool dialogForm: true
    property real windowWidth: parent ? parent.width : 0
    property real windowHeight: parent ? parent.height : 0
    readonly property bool guarded: preventDismiss !== null && preventDismiss.value === true
    readonly property Item bodyItem: bodyLoader.item

    property var result: undefined
    property bool answered: false
    signal finished(var result)

    // Closes the modal with a result (the body may always do this).
    function done(value) {
        result = value
        answered = true
        close()
    }

    modal: true
    focus: true
    padding: 0
    closePolicy: guarded ? T.Popup.NoAutoClose : (T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside)

    readonly property real contentNeed: column.implicitHeight + 48
    // The height a body can take without the modal scrolling (a body that fills a
    // fixed box sizes itself to it).
    readonly property real bodyRoom: (dialogForm ? windowHeight * 0.85
                                                 : Math.min(windowHeight * 0.9 + handle.height + keyboardInset,
                                                            windowHeight * 9 / 16) - handle.height - keyboardInset)
                                     - 48 - (title !== "" ? titleText.height + 16 : 0)
                                     - (actions.length > 0 ? actionRow.height + 24 : 0)
    // The sheet keeps its content above an on-screen keyboard: its height, 0 unless an
    // input method reports one.
    property real keyboardHeight: Qt.inputMethod.keyboardRectangle.height
    readonly property real keyboardInset: dialogForm ? 0 : Math.max(0, keyboardHeight)
    width: dialogForm ? Math.min(560, windowWidth - 48) : windowWidth
    height: dialogForm ? Math.min(contentNeed, windowHeight * 0.85)
                       : Math.min(Math.min(contentNeed, windowHeight * 0.9) + handle.height + keyboardInset,
                                  windowHeight * 9 / 16)
    x: dialogForm ? Math.round((windowWidth - width) / 2) : 0
    y: dialogForm ? Math.round((windowHeight - height) / 2) : windowHeight - height + sheetDrag.offset

    onClosed: {
        finished(answered ? result : undefined)
        destroy()
    }

    T.Overlay.modal: Rectangle {
        color: Theme.withAlpha(Theme.colors.scrim, 0.32)
        Behavior on opacity { NumberAnimation { duration: Theme.slow } }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.slow; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.fast; easing.type: Easing.OutCubic }
    }

    background: ShadowBox {
        radius: 12
        color: Theme.colors.surface
        shadows: Theme.shadows.overlay
        ModalPressShield {}
        // The sheet's bottom corners sit on the window edge: square them off.
        Rectangle {
            visible: !root.dialogForm
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 12
            color: Theme.colors.surface
        }
    }

    contentItem: Item {
        Item {
            id: handle
            objectName: "sheetHandle"
            visible: !root.dialogForm
            width: parent.width
            height: root.dialogForm ? 0 : 20
            Rectangle {
                anchors.centerIn: parent
                width: 32
                height: 4
                radius: 2
                color: Theme.colors.outline
            }
        }

        Item {
            id: sheetDrag
            property real offset: 0
            DragHandler {
                id: drag
                target: null
                enabled: !root.dialogForm && root.preventDismiss === null
                yAxis.enabled: true
                xAxis.enabled: false
                onTranslationChanged: sheetDrag.offset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (active) return
                    if (sheetDrag.offset > root.height * 0.3) root.close()
                    sheetDrag.offset = 0
                }
            }
        }

        Flickable {
            id: scroller
            objectName: "modalScroll"
            anchors.fill: parent
            anchors.topMargin: handle.height
            anchors.bottomMargin: root.keyboardInset
            contentWidth: width
            contentHeight: column.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            Column {
                id: column
                x: 24
                y: 24
                width: scroller.width - 48

                // No title, no empty row above the body.
                AppText {
                    id: titleText
                    objectName: "modalTitle"
                    visible: root.title !== ""
                    width: parent.width
                    text: root.title
                    textStyle: Theme.text.titleLarge
                    wrapMode: Text.Wrap
                }
                Item { width: 1; height: 16; visible: root.title !== "" }
                Loader {
                    id: bodyLoader
                    width: parent.width
                    sourceComponent: root.body
                    onLoaded: {
                        if ("modal" in item) item.modal = root
                        for (const k in root.bodyProperties) item[k] = root.bodyProperties[k]
                    }
                }
                Item {
                    width: 1
                    height: 24
                    visible: actionRow.visible
                }
                Row {
                    id: actionRow
                    objectName: "modalActions"
                    visible: root.actions.length > 0
                    anchors.right: parent.right
                    Repeater {
                        model: root.actions
                        Row {
                            required property var modelData
                            Loader {
                                sourceComponent: parent.modelData
                                onLoaded: if ("modal" in item) item.modal = root
                            }
                            Item { width: 8; height: 1 }
                        }
                    }
                }
            }
        }
    }
}
