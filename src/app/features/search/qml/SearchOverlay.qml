import QtQuick
import QtQuick.Templates as T
import Larkspen
import Larkspen.Theme

// The global search: a modal card at the top centre of the window. Its field calls
// the search controller on every edit; the results are the controller's, which
// outlives the overlay (reopened, the field is empty over the last state). A hit
// closes the overlay, then goes to the folder that holds it (or the folder itself).
T.Popup {
    id: overlay
    objectName: "search-overlay"

    // The folder that limits the search ("" for none), set by whoever opens it.
    property string folderId
    property var router: LarkspenApp.router
    readonly property var search: LarkspenApp.search
    readonly property var searchState: search.state

    function openScoped(folder) {
        overlay.folderId = folder || "";
        field.text = "";
        overlay.open();
    }

    // The hit at that row, when the results are shown.
    function openCurrent(index) {
        const results = overlay.searchState.results;
        if (!hits.visible || index < 0 || index >= results.length)
            return;
        overlay.openHit(results[index]);
    }

    function openHit(entry) {
        const target = overlay.search.targetOf(entry.id, entry.isFolder, entry.parentId);
        // The browser marks the file found in the folder it opens.
        if (LarkspenApp.files)
            LarkspenApp.files.revealAfterOpen(entry.isFolder ? "" : entry.id);
        overlay.close();
        if (!overlay.router)
            return;
        overlay.router.go(target === "" ? "/files/folder" : overlay.router.filesFolderPath(target));
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: 32
    width: parent ? Math.min(560, parent.width - 64) : 560
    padding: 0
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    T.Overlay.modal: Rectangle {
        color: Theme.withAlpha(Theme.colors.scrim, 0.32)
    }

    onOpened: field.field.forceActiveFocus()

    background: Item {
        ModalPressShield {}
    }
    contentItem: AppCard {
        id: card
        objectName: "search-card"
        raised: true
        implicitHeight: body.implicitHeight + 2 * card.inset
        Column {
            id: body
            width: overlay.width - 2 * card.inset
            spacing: 12
            SectionHeader {
                width: parent.width
                title: "Search files"
            }
            SearchField {
                id: field
                objectName: "search-field"
                width: parent.width
                hint: "Search files"
                onChanged: text => overlay.search.setQuery(text, overlay.folderId)
                // Down walks into the results; Enter opens the first.
                Keys.onDownPressed: event => {
                    if (!hits.visible || hits.count === 0)
                        return;
                    hits.currentIndex = 0;
                    hits.forceActiveFocus();
                }
                Keys.onReturnPressed: overlay.openCurrent(0)
                Keys.onEnterPressed: overlay.openCurrent(0)
            }
            Column {
                objectName: "search-skeleton"
                visible: overlay.searchState.searching
                width: parent.width
                spacing: 8
                Repeater {
                    model: 3
                    Skeleton {
                        shape: "line"
                        lineWidth: index === 2 ? parent.width * 0.6 : parent.width
                        animate: overlay.visible
                    }
                }
            }
            EmptyState {
                objectName: "search-empty"
                visible: !overlay.searchState.searching && !overlay.searchState.blank
                         && overlay.searchState.results.length === 0
                width: parent.width
                icon: "search_off"
                title: "No results"
                message: "Try a different search term."
            }
            ListView {
                id: hits
                objectName: "search-results"
                visible: !overlay.searchState.searching && !overlay.searchState.blank
                         && overlay.searchState.results.length > 0
                width: parent.width
                height: Math.min(400, contentHeight)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: overlay.searchState.results
                keyNavigationEnabled: true
                Keys.onReturnPressed: overlay.openCurrent(hits.currentIndex)
                Keys.onEnterPressed: overlay.openCurrent(hits.currentIndex)
                // Up from the first hit goes back to the field.
                Keys.onUpPressed: event => {
                    if (hits.currentIndex > 0)
                        hits.decrementCurrentIndex();
                    else
                        field.field.forceActiveFocus();
                }
                delegate: FileTile {
                    objectName: "search-hit-" + modelData.id
                    width: ListView.view.width
                    entry: modelData
                    // The keyboard's hit, marked while the list has the focus.
                    selected: ListView.isCurrentItem && ListView.view.activeFocus
                    onTapped: overlay.openHit(modelData)
                }
            }
        }
    }
}
