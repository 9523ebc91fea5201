import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as B
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "/settings/admin/sso": the single-sign-on configuration of the active NAS. The
// controller lives for the run and loads once; the form is built once from the
// configuration it holds when the load is over (a switch of the active NAS shows the
// skeleton, then a new form of the new NAS's configuration).
Item {
    id: page
    objectName: "sso-admin-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var controller: LarkspenApp.ssoAdmin
    readonly property var sstate: controller ? controller.state : null
    readonly property bool loading: !sstate || sstate.isLoading
    // The page's own side of saves and tests (and the snack bar of each new error).
    readonly property var model: LarkspenApp.ssoAdminScreen(page)

    Component.onCompleted: if (page.controller) page.controller.screenOpened()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Rectangle {
        id: appBar
        objectName: "sso-admin-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "sso-admin-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Single Sign-On"
            textStyle: Theme.text.titleLarge
        }
    }

    Skeleton {
        objectName: "sso-admin-loading"
        visible: page.loading
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        height: 160
        shape: "tile"
        count: 1
    }

    B.ScrollView {
        id: scroller
        objectName: "sso-admin-list"
        visible: !page.loading
        anchors.fill: parent
        anchors.topMargin: appBar.height
        contentWidth: availableWidth

        Item {
            width: scroller.availableWidth
            implicitHeight: formLoader.implicitHeight + 48
            Loader {
                id: formLoader
                width: Math.min(parent.width - 48, 720)
                x: Math.max(24, (parent.width - width) / 2)
                y: 24
                active: !page.loading
                sourceComponent: SsoConfigForm {
                    config: page.sstate ? page.sstate.config : ({})
                    sstate: page.sstate
                    model: page.model
                }
            }
        }
    }
}
