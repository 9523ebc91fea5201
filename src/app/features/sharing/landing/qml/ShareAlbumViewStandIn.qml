import QtQuick
import Larkspen.Theme

// Stands in for the shared album view (a later step): the share's name, the crumb
// trail it was handed and "Save to my Larkspen" when offered. It records what it is
// given and reports like the album view will (openFolder, reportPassExpired,
// reportGone), so the page's side can be driven.
Rectangle {
    id: root
    objectName: "share-album-view"
    property string origin
    property string token
    property string shareToken
    property string shareName
    property bool canDownload: false
    // The trail handed back by the page after a new unlock; null: the share's root.
    property var initialCrumbs: null
    property string studioName
    property bool hasBranding: false
    property bool watermark: false
    property bool saveOffered: false
    property var crumbs: []
    signal passExpired()
    signal shareUnavailable(string message)
    signal crumbsReported(var crumbs)
    signal saveRequested()
    color: Theme.tokens.canvas

    Component.onCompleted: crumbs = initialCrumbs ? initialCrumbs : [{ "id": "", "label": shareName, "locked": false }]

    function openFolder(id, label) {
        const next = crumbs.slice();
        next.push({ "id": id, "label": label, "locked": false });
        crumbs = next;
        crumbsReported(next);
    }

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        AppText {
            visible: root.hasBranding && root.studioName !== ""
            width: parent.width
            text: root.studioName
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
        }
        AppText {
            objectName: "share-album-trail"
            width: parent.width
            text: root.crumbs.map(c => c.label).join(" / ")
            textStyle: Theme.text.titleMedium
            elide: Text.ElideMiddle
        }
        SecondaryButton {
            objectName: "share-album-save"
            visible: root.saveOffered && root.canDownload
            icon: "folder_outlined"
            label: "Save to my Larkspen"
            onTapped: root.saveRequested()
        }
    }
}
