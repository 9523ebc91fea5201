import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme
import Larkspen.BugReport

// The report form over the whole window: an opaque scrim (a tap closes silently) and
// the sheet at the top centre, scrolling when the window is short. The state and its
// rules live in ReportSheetModel; the host gets closeRequested(null or the toast text).
Item {
    id: sheet
    objectName: "larkspen_bugreport.reportSheet"
    required property BugReportTheme theme
    required property var draft
    required property var controller
    // The window's top safe area (none on the desktop).
    property real topSafeArea: 0
    readonly property alias model: form
    signal closeRequested(var message)

    ReportSheetModel {
        id: form
        controller: sheet.controller
        draft: sheet.draft
        onCloseRequested: message => sheet.closeRequested(message)
    }

    // Opaque: the application is hidden, and none of its controls takes a tap.
    Rectangle {
        objectName: "larkspen_bugreport.scrim"
        anchors.fill: parent
        color: sheet.theme.scrimColor
        MouseArea {
            anchors.fill: parent
            onClicked: sheet.closeRequested(null)
        }
    }

    Item {
        id: panel
        objectName: "larkspen_bugreport.sheet"
        anchors.horizontalCenter: parent.horizontalCenter
        y: sheet.topSafeArea
        width: Math.min(sheet.width, sheet.theme.sheetMaxWidth)
        height: Math.min(body.implicitHeight + 2 * sheet.theme.padding, sheet.height - sheet.topSafeArea)

        // Lower corners rounded, upper ones square against the window's top.
        Rectangle {
            anchors.fill: parent
            radius: sheet.theme.sheetRadius
            color: sheet.theme.surfaceColor
            Rectangle {
                width: parent.width
                height: parent.radius
                color: parent.color
            }
        }
        // Taps on the sheet's free space stay on the sheet.
        MouseArea {
            anchors.fill: parent
        }

        Flickable {
            id: scroller
            objectName: "larkspen_bugreport.scroll"
            anchors.fill: parent
            anchors.margins: sheet.theme.padding
            contentWidth: width
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            Column {
                id: body
                width: scroller.width
                spacing: sheet.theme.gap

                // 1. Header.
                Item {
                    width: parent.width
                    height: 40
                    AppText {
                        anchors.left: parent.left
                        anchors.right: closeIcon.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Report a bug"
                        textStyle: sheet.theme.titleStyle
                        color: sheet.theme.textColor
                        elide: Text.ElideRight
                    }
                    ReportIconTap {
                        id: closeIcon
                        objectName: "larkspen_bugreport.close"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        theme: sheet.theme
                        glyph: "close"
                        label: "Close"
                        onTapped: sheet.closeRequested(null)
                    }
                }

                // 2. The description, 3 to 6 lines, scrolling past that.
                Rectangle {
                    id: descriptionBox
                    readonly property real lineHeight: Math.ceil(descriptionInput.font.pixelSize * 1.4)
                    width: parent.width
                    height: Math.max(3 * lineHeight, Math.min(6 * lineHeight, descriptionInput.contentHeight))
                            + descriptionInput.topPadding + descriptionInput.bottomPadding
                    radius: 8
                    color: sheet.theme.surfaceColor
                    border.width: descriptionInput.activeFocus ? 2 : 1
                    border.color: form.overLimitWarning !== "" ? sheet.theme.errorColor
                                : descriptionInput.activeFocus ? sheet.theme.accentColor : sheet.theme.outlineColor

                    Flickable {
                        id: descriptionScroll
                        anchors.fill: parent
                        contentWidth: width
                        contentHeight: descriptionInput.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        interactive: contentHeight > height

                        T.TextArea.flickable: T.TextArea {
                            id: descriptionInput
                            objectName: "larkspen_bugreport.text"
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 10
                            bottomPadding: 10
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: Theme.fontOf(sheet.theme.bodyStyle, -1)
                            color: sheet.theme.textColor
                            selectionColor: Theme.withAlpha(sheet.theme.accentColor, 0.3)
                            selectedTextColor: sheet.theme.textColor
                            cursorDelegate: Rectangle {
                                width: 2
                                color: sheet.theme.accentColor
                                visible: descriptionInput.activeFocus && descriptionInput.selectionStart === descriptionInput.selectionEnd
                            }
                            onTextChanged: form.description = text
                        }
                    }
                    // The templates draw no placeholder of their own.
                    AppText {
                        objectName: "larkspen_bugreport.textHint"
                        x: descriptionInput.leftPadding
                        y: descriptionInput.topPadding
                        visible: descriptionInput.text === "" && descriptionInput.preeditText === ""
                        text: "What went wrong?"
                        textStyle: sheet.theme.bodyStyle
                        color: sheet.theme.mutedTextColor
                    }
                }

                // 3. Only past the limit.
                AppText {
                    objectName: "larkspen_bugreport.overLimit"
                    visible: form.overLimitWarning !== ""
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: form.overLimitWarning
                    textStyle: sheet.theme.labelStyle
                    color: sheet.theme.errorColor
                }

                // 4. The contact: one line, cut to 256 bytes as typed.
                AppTextField {
                    id: contactField
                    objectName: "larkspen_bugreport.contact"
                    width: parent.width
                    hint: "How can we reach you? (optional)"
                    onEdited: text => {
                        form.contact = text
                        if (contactField.text !== form.contact) {
                            contactField.text = form.contact
                            contactField.field.cursorPosition = contactField.text.length
                        }
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(contactNote.implicitHeight, contactCounter.implicitHeight)
                    AppText {
                        id: contactNote
                        anchors.left: parent.left
                        anchors.right: contactCounter.left
                        anchors.rightMargin: sheet.theme.gap
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        text: "Sent exactly as typed -- unlike the rest of this report, it is not masked."
                        textStyle: sheet.theme.labelStyle
                        color: sheet.theme.mutedTextColor
                    }
                    AppText {
                        id: contactCounter
                        objectName: "larkspen_bugreport.contactCounter"
                        anchors.right: parent.right
                        anchors.top: parent.top
                        text: form.contactCounter
                        textStyle: sheet.theme.labelStyle
                        color: sheet.theme.mutedTextColor
                    }
                }

                // 5. Consent, only with a screenshot that fits.
                Item {
                    id: consentRow
                    objectName: "larkspen_bugreport.screenshotConsent"
                    visible: form.hasScreenshot
                    enabled: !form.busy
                    width: parent.width
                    height: Math.max(48, consentText.implicitHeight + 8)
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: consentText.text
                    Accessible.checkable: true
                    Accessible.checked: form.includeScreenshot

                    MouseArea {
                        anchors.fill: parent
                        onClicked: form.includeScreenshot = !form.includeScreenshot
                    }
                    AppCheckbox {
                        id: consentBox
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        checked: form.includeScreenshot
                        onClicked: {
                            form.includeScreenshot = checked
                            checked = Qt.binding(() => form.includeScreenshot)
                        }
                    }
                    AppText {
                        id: consentText
                        anchors.left: consentBox.right
                        anchors.leftMargin: 4
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "Include the screenshot — Larkspen staff can see it"
                        textStyle: sheet.theme.bodyStyle
                        color: sheet.theme.textColor
                        opacity: consentRow.enabled ? 1 : 0.5
                    }
                }

                // 6. Thumbnails: the screenshot first, then the images.
                Flow {
                    objectName: "larkspen_bugreport.thumbnails"
                    visible: form.screenshotShown || form.images.length > 0
                    width: parent.width
                    spacing: sheet.theme.gap

                    ReportThumb {
                        visible: form.screenshotShown
                        theme: sheet.theme
                        bytes: form.screenshotBytes
                        name: form.screenshotName
                        removeKey: "larkspen_bugreport.removeScreenshot"
                        onRemove: form.includeScreenshot = false
                    }
                    Repeater {
                        model: form.images
                        ReportThumb {
                            required property var modelData
                            required property int index
                            objectName: "larkspen_bugreport.image"
                            theme: sheet.theme
                            bytes: modelData.bytes
                            name: modelData.name
                            onRemove: form.removeImage(index)
                        }
                    }
                }

                // 7.
                SecondaryButton {
                    objectName: "larkspen_bugreport.attach"
                    fullWidth: true
                    label: "Attach an image"
                    enabled: form.canAttach
                    onTapped: form.attach()
                }

                // 8. "What we'll send".
                Item {
                    id: detailsToggle
                    objectName: "larkspen_bugreport.details"
                    width: parent.width
                    height: 40
                    Accessible.role: Accessible.Button
                    Accessible.name: toggleText.text
                    Accessible.onPressAction: form.detailsOpen = !form.detailsOpen
                    MouseArea {
                        anchors.fill: parent
                        onClicked: form.detailsOpen = !form.detailsOpen
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        AppText {
                            id: toggleText
                            anchors.verticalCenter: parent.verticalCenter
                            text: "What we'll send"
                            textStyle: sheet.theme.labelStyle
                            color: sheet.theme.accentColor
                        }
                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: form.detailsOpen ? "expand_less" : "expand_more"
                            size: sheet.theme.iconSize
                            color: sheet.theme.accentColor
                        }
                    }
                }

                // 9. The details box.
                Rectangle {
                    objectName: "larkspen_bugreport.detailsBox"
                    visible: form.detailsOpen
                    width: parent.width
                    height: detailsColumn.implicitHeight + 16
                    radius: sheet.theme.controlRadius
                    color: sheet.theme.raisedSurfaceColor

                    Column {
                        id: detailsColumn
                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 4

                        AppText {
                            objectName: "larkspen_bugreport.detailsSummary"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: form.detailsSummary
                            textStyle: sheet.theme.labelStyle
                            color: sheet.theme.textColor
                        }
                        Repeater {
                            model: form.signalLines
                            AppText {
                                required property string modelData
                                objectName: "larkspen_bugreport.signalLine"
                                width: detailsColumn.width
                                wrapMode: Text.WrapAnywhere
                                text: modelData
                                textStyle: sheet.theme.labelStyle
                                color: sheet.theme.mutedTextColor
                            }
                        }
                        AppText {
                            objectName: "larkspen_bugreport.contactSummary"
                            visible: form.contactGiven
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "How to reach you, sent exactly as typed -- the one part of this report that is not masked."
                            textStyle: sheet.theme.labelStyle
                            color: sheet.theme.textColor
                        }
                        Repeater {
                            model: form.droppedLines
                            AppText {
                                required property string modelData
                                objectName: "larkspen_bugreport.droppedLine"
                                width: detailsColumn.width
                                wrapMode: Text.Wrap
                                text: modelData
                                textStyle: sheet.theme.labelStyle
                                color: sheet.theme.errorColor
                            }
                        }
                        AppText {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "File and folder names visible on screen are included. Your NAS admin can see this report."
                            textStyle: sheet.theme.labelStyle
                            color: sheet.theme.textColor
                        }
                    }
                }

                // 10.
                AppText {
                    objectName: "larkspen_bugreport.error"
                    visible: form.error !== ""
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: form.error
                    textStyle: sheet.theme.bodyStyle
                    color: sheet.theme.errorColor
                }

                // 11, 12.
                PrimaryButton {
                    objectName: "larkspen_bugreport.submit"
                    fullWidth: true
                    label: form.busy ? "Saving..." : "Send report"
                    enabled: !form.busy
                    onTapped: form.submit()
                }
                SecondaryButton {
                    objectName: "larkspen_bugreport.email"
                    fullWidth: true
                    label: "Email this report"
                    enabled: !form.busy
                    onTapped: form.email()
                }
            }
        }
    }
}
