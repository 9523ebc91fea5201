import QtQuick
import Larkspen.Theme

// The page of every screen outside the signed-in shell. From a window width of 1024 a
// brand panel stands beside a 480-wide form column; below it the form alone, under
// the application icon. `child`, `claimPanel` and `header` are items the scaffold
// places in whichever layout is shown (they keep their state across a resize).
Item {
    id: root
    property Item child: null
    property string subtitle
    property Item claimPanel: null
    // [{ icon, label }]
    property var features: []
    property string heroTitle
    property string heroBody
    property Item header: null
    readonly property bool wide: Kit.isDesktop(width)
    readonly property string headline: heroTitle !== "" ? heroTitle
                                     : subtitle !== "" ? subtitle
                                     : "Your personal cloud, self-hosted on your own hardware."

    // The slots follow the layout.
    Binding {
        when: root.child !== null
        target: root.child
        property: "parent"
        value: root.wide ? wideChildSlot : narrowChildSlot
        restoreMode: Binding.RestoreNone
    }
    Binding {
        when: root.child !== null
        target: root.child
        property: "width"
        value: root.wide ? wideChildSlot.width : narrowChildSlot.width
        restoreMode: Binding.RestoreNone
    }
    Binding {
        when: root.claimPanel !== null
        target: root.claimPanel
        property: "parent"
        value: root.wide ? wideClaimSlot : narrowClaimSlot
        restoreMode: Binding.RestoreNone
    }
    Binding {
        when: root.claimPanel !== null
        target: root.claimPanel
        property: "width"
        value: root.wide ? wideClaimSlot.width : narrowClaimSlot.width
        restoreMode: Binding.RestoreNone
    }
    Binding {
        when: root.header !== null
        target: root.header
        property: "parent"
        value: headerSlot
        restoreMode: Binding.RestoreNone
    }
    Binding {
        when: root.header !== null
        target: root.header
        property: "width"
        value: headerSlot.width
        restoreMode: Binding.RestoreNone
    }

    // Wide: brand panel and form column.
    Item {
        id: wideLayout
        objectName: "auth-wide"
        anchors.fill: parent
        visible: root.wide

        Rectangle {
            id: brandPanel
            objectName: "auth-brand-panel"
            width: Math.max(0, parent.width - formColumn.width)
            height: parent.height
            color: Theme.tokens.brandPanel
            clip: true

            // Three soft circles behind the content.
            Repeater {
                model: [{ r: 150, x: 0.2, y: 0.2 }, { r: 250, x: 0.8, y: 0.7 }, { r: 100, x: 0.1, y: 0.9 }]
                Rectangle {
                    required property var modelData
                    x: modelData.x * brandPanel.width - modelData.r
                    y: modelData.y * brandPanel.height - modelData.r
                    width: 2 * modelData.r
                    height: width
                    radius: modelData.r
                    color: Theme.withAlpha(Theme.tokens.white, Theme.dark ? 0.10 : 0x47 / 255)
                }
            }

            Item {
                id: brandContent
                anchors.fill: parent
                anchors.margins: 48

                Row {
                    id: brandRow
                    spacing: 12
                    Rectangle {
                        width: 48
                        height: 48
                        radius: 12
                        color: Theme.colors.surface
                        AppLogoIcon {
                            anchors.centerIn: parent
                            size: 32
                        }
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Larkspen"
                        textStyle: Theme.text.titleLarge
                        color: Theme.colors.onPrimaryContainer
                    }
                }

                Flickable {
                    id: middle
                    objectName: "auth-brand-middle"
                    y: brandRow.height + 24
                    width: parent.width
                    height: parent.height - y - footer.height - 24
                    contentWidth: width
                    contentHeight: Math.max(height, heroColumn.implicitHeight)
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    Column {
                        id: heroColumn
                        width: Math.min(parent.width, 560)
                        y: Math.max(0, (middle.height - implicitHeight) / 2)
                        spacing: 16

                        AppText {
                            objectName: "auth-headline"
                            width: parent.width
                            text: root.headline
                            textStyle: Theme.text.headlineSmall
                            color: Theme.colors.onPrimaryContainer
                            wrapMode: Text.Wrap
                        }
                        AppText {
                            objectName: "auth-hero-body"
                            visible: root.heroTitle !== "" && root.heroBody !== ""
                            width: parent.width
                            text: root.heroBody
                            textStyle: Theme.text.bodyMedium
                            color: Theme.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                        Column {
                            objectName: "auth-features"
                            visible: root.features.length > 0
                            width: parent.width
                            spacing: 12
                            Repeater {
                                model: root.features
                                Row {
                                    required property var modelData
                                    spacing: 12
                                    AppIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        glyph: modelData.icon
                                        size: 16
                                        color: Theme.colors.primary
                                    }
                                    AppText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.label
                                        textStyle: Theme.text.labelLarge
                                        color: Theme.colors.onPrimaryContainer
                                    }
                                }
                            }
                        }
                        Item {
                            id: wideClaimSlot
                            objectName: "auth-wide-claim"
                            visible: root.claimPanel !== null
                            // On the column's start edge, with the headline's text.
                            width: Math.min(parent.width, 400)
                            height: root.claimPanel ? root.claimPanel.height : 0
                        }
                    }
                }

                AppText {
                    id: footer
                    objectName: "auth-footer"
                    anchors.bottom: parent.bottom
                    text: "© " + KitServices.currentYear + " Larkspen"
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }

        Rectangle {
            id: formColumn
            objectName: "auth-form-column"
            x: brandPanel.width
            width: 480
            height: parent.height
            color: Theme.tokens.canvas

            Flickable {
                id: formScroll
                anchors.fill: parent
                contentWidth: width
                contentHeight: Math.max(height, formStack.implicitHeight + 64)
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Column {
                    id: formStack
                    width: Math.min(400, formScroll.width - 48)
                    x: (formScroll.width - width) / 2
                    y: Math.max(32, (formScroll.height - implicitHeight) / 2)
                    spacing: 24
                    Item {
                        id: headerSlot
                        visible: root.header !== null
                        width: parent.width
                        height: root.header ? root.header.height : 0
                    }
                    Item {
                        id: wideChildSlot
                        width: parent.width
                        height: root.child ? root.child.height : 0
                    }
                }
            }
        }
    }

    // Narrow: the icon, the subtitle, the claim panel and the form, at most 400 wide.
    Rectangle {
        id: narrowLayout
        objectName: "auth-narrow"
        anchors.fill: parent
        visible: !root.wide
        color: Theme.tokens.canvas

        Flickable {
            id: narrowScroll
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, narrowStack.implicitHeight + 64)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: narrowStack
                width: Math.min(400, narrowScroll.width - 48)
                x: (narrowScroll.width - width) / 2
                y: Math.max(32, (narrowScroll.height - implicitHeight) / 2)
                spacing: 24

                AppLogoIcon {
                    objectName: "auth-narrow-icon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 48
                }
                AppText {
                    objectName: "auth-subtitle"
                    visible: root.subtitle !== ""
                    width: parent.width
                    text: root.subtitle
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Item {
                    id: narrowClaimSlot
                    visible: root.claimPanel !== null
                    width: parent.width
                    height: root.claimPanel ? root.claimPanel.height : 0
                }
                Item {
                    id: narrowChildSlot
                    width: parent.width
                    height: root.child ? root.child.height : 0
                }
            }
        }
    }
}
