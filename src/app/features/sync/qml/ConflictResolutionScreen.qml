import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// The open conflicts of one NAS sync folder, each with its three choices. Pushed from
// a pair card's conflicts row with the pair's sync folder; its busy and deferred marks
// go with the page.
Item {
    id: page
    objectName: "conflict-resolution-screen"

    // The sync folder: its id addresses the sync API, its fileId is the NAS folder's.
    property string folderId
    property string folderFileId
    property var conflicts: null
    readonly property string status: conflicts ? conflicts.status : "loading"
    readonly property var cards: conflicts ? conflicts.cards : []

    Component.onCompleted: {
        page.conflicts = LarkspenApp.conflictResolution(page.folderId, page.folderFileId, page);
        if (page.conflicts)
            page.conflicts.start();
    }

    // The cards by copy path, changed in place: a new array as the model would rebuild
    // every card at each mark or removal and scroll the list back to the top.
    ListModel { id: cardModel }
    onCardsChanged: page.syncCards()
    function syncCards() {
        const next = page.cards;
        for (let r = cardModel.count - 1; r >= 0; --r) {
            const path = cardModel.get(r).copyPath;
            if (!next.some(c => c.copyPath === path))
                cardModel.remove(r);
        }
        for (let k = 0; k < next.length; ++k) {
            if (k < cardModel.count && cardModel.get(k).copyPath === next[k].copyPath)
                cardModel.set(k, next[k]);
            else
                cardModel.insert(k, next[k]);
        }
        if (cardModel.count > next.length)
            cardModel.remove(next.length, cardModel.count - next.length);
    }

    function leave() {
        if (LarkspenApp.router)
            LarkspenApp.router.pop();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Rectangle {
        id: appBar
        objectName: "conflicts-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "conflicts-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.leave()
        }
        AppText {
            objectName: "conflicts-title"
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Conflicts"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "conflicts-loading"
            anchors.centerIn: parent
            visible: page.status === "loading"
        }

        EmptyState {
            objectName: "conflicts-error"
            visible: page.status === "error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "error_outline"
            title: "Could not load conflicts"
            message: "Something went wrong. Please try again."
        }

        EmptyState {
            objectName: "conflicts-empty"
            visible: page.status === "empty"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "check_circle"
            title: "No conflicts"
            message: "Everything in this folder is in sync."
        }

        ListView {
            objectName: "conflicts-list"
            visible: page.status === "data"
            anchors.fill: parent
            anchors.margins: 16
            spacing: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: cardModel

            delegate: AppCard {
                id: card
                required property int index
                required property string path
                required property string copyPath
                required property string thisLine
                required property string otherLine
                required property bool busy
                required property bool deferred
                objectName: "conflict-card-" + index
                width: ListView.view ? ListView.view.width : 0
                height: column.implicitHeight + 2 * inset
                opacity: card.deferred ? 0.6 : 1

                Column {
                    id: column
                    width: card.width - 2 * card.inset
                    spacing: 6
                    AppText {
                        objectName: "conflict-path-" + card.index
                        width: parent.width
                        text: card.path
                        textFormat: Text.PlainText
                        textStyle: Theme.text.titleMedium
                        wrapMode: Text.WrapAnywhere
                    }
                    AppText {
                        objectName: "conflict-this-" + card.index
                        width: parent.width
                        text: card.thisLine
                        textFormat: Text.PlainText
                        textStyle: Theme.text.bodyMedium
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        objectName: "conflict-other-" + card.index
                        width: parent.width
                        text: card.otherLine
                        textFormat: Text.PlainText
                        textStyle: Theme.text.bodyMedium
                        wrapMode: Text.WrapAnywhere
                    }
                    AppText {
                        objectName: "conflict-deferred-" + card.index
                        visible: card.deferred
                        width: parent.width
                        text: "Decided to review this later."
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                    Item { width: 1; height: 6 }
                    Flow {
                        width: parent.width
                        spacing: 8
                        SecondaryButton {
                            objectName: "conflict-keep-mine-" + card.index
                            label: "Keep this version"
                            enabled: !card.busy
                            onTapped: page.conflicts.keepMine(card.copyPath)
                        }
                        SecondaryButton {
                            objectName: "conflict-keep-theirs-" + card.index
                            label: "Use the other version"
                            enabled: !card.busy
                            onTapped: page.conflicts.keepTheirs(card.copyPath)
                        }
                        AppTextButton {
                            objectName: "conflict-decide-later-" + card.index
                            label: "Decide later"
                            enabled: !card.busy
                            onTapped: page.conflicts.decideLater(card.copyPath)
                        }
                    }
                }
            }
        }
    }
}
