import QtQuick
import Larkspen.Theme

// The page of "/open/local/<token>": the placeholder when the batch holds nothing to
// show, else a spinner for one frame, then the viewers: the first replaces this page,
// each further one is pushed a frame after the one before.
Rectangle {
    id: page
    objectName: "localOpenScreen"
    property var route: ({})
    // The router and LarkspenApp (whose localOpenScreen gives the batch), from the view.
    property var router: null
    property var app: null
    readonly property string token: route.arguments ? (route.arguments.token || "") : ""
    property QtObject model: null

    color: Theme.tokens.canvas

    onTokenChanged: {
        if (model || token === "" || !app)
            return;
        model = app.localOpenScreen(token, page);
        if (!model.empty)
            KitServices.atEndOfFrame(page, () => page.openViewers());
    }

    // The first route replaces this page; each further one is pushed a frame after the
    // one before, anchored on the window (this page is gone by then).
    function openViewers() {
        const routes = model ? model.prepare() : [];
        if (routes.length === 0 || !router)
            return;
        const anchor = page.Window.window ? page.Window.window.contentItem : null;
        const r = router;
        const kit = KitServices;
        const pushEachFrame = function (rest) {
            if (rest.length === 0 || !anchor)
                return;
            kit.atEndOfFrame(anchor, () => {
                r.push(rest[0]);
                pushEachFrame(rest.slice(1));
            });
        };
        r.replaceTop(routes[0]);
        pushEachFrame(routes.slice(1));
    }

    AppLoadingIndicator {
        objectName: "localOpenSpinner"
        anchors.centerIn: parent
        visible: page.model !== null && !page.model.empty
        size: 40
    }

    EmptyState {
        objectName: "localOpenPlaceholder"
        anchors.centerIn: parent
        width: Math.min(parent.width, 480)
        visible: page.model === null || page.model.empty
        icon: "insert_drive_file"
        title: "This file is no longer open"
        action: homeButton
    }
    Component {
        id: homeButton
        PrimaryButton {
            objectName: "localOpenHome"
            label: "Go to Home"
            onTapped: if (page.router) page.router.go("/")
        }
    }
}
