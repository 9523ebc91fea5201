import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme
import Larkspen.Settings.FeatureReport

// "/settings/feature-report": the built-in table of features by phase. Rows with
// children expand on their own, named "phase:row"; every visit is a new page, so it
// starts collapsed.
Item {
    id: page
    objectName: "feature-report-screen"

    property var route: null
    readonly property var router: LarkspenApp ? LarkspenApp.router : null
    // The expanded rows by name ("phase:row"), a new object at each change so that
    // bindings reading it run again.
    property var expanded: ({})

    function toggle(key) {
        const next = Object.assign({}, page.expanded);
        if (next[key])
            delete next[key];
        else
            next[key] = true;
        page.expanded = next;
    }

    FeatureReportTable {
        id: table
        webAppBaseUrl: LarkspenApp ? LarkspenApp.webAppBase : ""
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Rectangle {
        id: appBar
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "feature-report-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Feature Progress"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Flickable {
        id: list
        objectName: "feature-report-list"
        anchors.fill: parent
        anchors.topMargin: appBar.height
        clip: true
        contentWidth: width
        contentHeight: content.height + 48
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar {}

        Column {
            id: content
            width: Math.min(list.width - 32, 720)
            x: Math.max(16, (list.width - width) / 2)
            y: 24

            Repeater {
                model: table.phases
                delegate: Column {
                    id: phaseColumn
                    required property var modelData
                    required property int index
                    readonly property int phaseIndex: index
                    width: content.width
                    bottomPadding: 24
                    spacing: 8

                    SectionHeader {
                        objectName: "feature-phase-" + phaseColumn.phaseIndex
                        width: parent.width
                        title: phaseColumn.modelData.title
                    }
                    Repeater {
                        model: phaseColumn.modelData.entries
                        delegate: EntryCard {
                            required property var modelData
                            required property int index
                            width: phaseColumn.width
                            entry: modelData
                            key: phaseColumn.phaseIndex + ":" + index
                            host: page
                        }
                    }
                }
            }
        }
    }

    // One top-level row: the toggle (or a blank of its width), the title and the
    // chip; the description below; the children while expanded.
    component EntryCard: AppCard {
        id: card
        property var entry: ({ title: "", status: "", description: "", children: [] })
        property string key
        // The page (ids of the file are out of an inline component's reach).
        property Item host: null
        readonly property bool expandable: !!entry.children && entry.children.length > 0
        readonly property bool open: expandable && !!host && !!host.expanded[key]
        objectName: "feature-row-" + key
        implicitHeight: cardColumn.height + 2 * inset
        tappable: expandable
        onTapped: if (card.host) card.host.toggle(card.key)

        function statusLabel(status) {
            return status === "ready" ? "Ready to use" : status === "inProgress" ? "Being built now"
                 : status === "backgroundOnly" ? "Works in the background" : "Planned";
        }
        function statusTone(status) {
            return status === "ready" ? AppStatusTone.Success : status === "inProgress" ? AppStatusTone.Info
                 : status === "backgroundOnly" ? AppStatusTone.Accent : AppStatusTone.Neutral;
        }

        Column {
            id: cardColumn
            width: card.width - 2 * card.inset
            spacing: 4

            Item {
                id: titleRow
                width: parent.width
                height: Math.max(toggleSlot.height, titleText.height, chip.height)

                Item {
                    id: toggleSlot
                    width: toggle.implicitWidth
                    height: toggle.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    CollapseToggle {
                        id: toggle
                        objectName: "feature-toggle-" + card.key
                        anchors.fill: parent
                        visible: card.expandable
                        collapsed: !card.open
                        tooltip: card.open ? "Hide details" : "Show details"
                        onTapped: if (card.host) card.host.toggle(card.key)
                    }
                }
                AppText {
                    id: titleText
                    objectName: "feature-title"
                    x: toggleSlot.width + 12
                    width: chip.x - x - 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.entry.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    textStyle: Theme.text.titleSmall
                }
                StatusChip {
                    id: chip
                    x: parent.width - width
                    anchors.verticalCenter: parent.verticalCenter
                    label: card.statusLabel(card.entry.status)
                    tone: card.statusTone(card.entry.status)
                }
            }
            AppText {
                objectName: "feature-description"
                x: titleText.x
                width: parent.width - x
                visible: !!card.entry.description
                text: card.entry.description || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
            Repeater {
                model: card.open ? card.entry.children : []
                delegate: Column {
                    id: childRow
                    required property var modelData
                    objectName: "feature-child"
                    x: titleText.x
                    width: cardColumn.width - x
                    topPadding: 4
                    spacing: 2

                    Item {
                        width: parent.width
                        height: Math.max(childTitle.height, childChip.height)
                        AppText {
                            id: childTitle
                            width: childChip.x - 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: childRow.modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            textStyle: Theme.text.bodyMedium
                        }
                        StatusChip {
                            id: childChip
                            x: parent.width - width
                            anchors.verticalCenter: parent.verticalCenter
                            label: card.statusLabel(childRow.modelData.status)
                            tone: card.statusTone(childRow.modelData.status)
                        }
                    }
                    AppText {
                        objectName: "feature-child-description"
                        width: parent.width
                        visible: !!childRow.modelData.description
                        text: childRow.modelData.description || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
        }
    }
}
