import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme
import Larkspen.Admin
import Larkspen.Admin.Members
import Larkspen.Admin.RemoteAccess
import Larkspen.Admin.Logs

// "/settings/admin": the administrator's workspace for the active NAS, five tabs over
// the shared settings state. The frame reloads that state once it is shown, shows
// every new error as a snack bar (the model) and the skeleton while the first load
// runs. Each tab is made the first time it is chosen and kept; a tab knows it is
// shown from its own `visible`.
Item {
    id: page
    objectName: "admin-panel-screen"

    property var route: null
    readonly property var model: LarkspenApp.adminPanel(page)
    readonly property var router: LarkspenApp.router
    readonly property bool loading: !model || model.loading
    property int currentTab: 0
    // Tabs made so far (by index): a tab stays once made.
    property var madeTabs: ({ "0": true })

    readonly property var tabTitles: ["Users", "Storage", "Remote Access", "Tasks", "Logs"]

    Component.onCompleted: if (model) model.start()

    onCurrentTabChanged: {
        const made = Object.assign({}, madeTabs);
        made[String(currentTab)] = true;
        madeTabs = made;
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
        objectName: "admin-app-bar"
        width: parent.width
        height: 64 + tabBar.height
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "admin-back"
            x: 16
            y: 12
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            objectName: "admin-title"
            x: 72
            width: parent.width - 88
            y: 0
            height: 64
            verticalAlignment: Text.AlignVCenter
            text: "Admin Panel"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        TabBar {
            id: tabBar
            objectName: "admin-tabs"
            y: 64
            x: 8
            width: parent.width - 16
            currentIndex: page.currentTab
            onCurrentIndexChanged: page.currentTab = currentIndex
            Repeater {
                model: page.tabTitles
                TabButton {
                    required property int index
                    required property string modelData
                    objectName: "admin-tab-" + index
                    text: modelData
                    width: Math.max(implicitWidth, 120)
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    // The first load: one tile-shaped placeholder.
    Skeleton {
        objectName: "admin-loading"
        visible: page.loading
        anchors.centerIn: body
        width: Math.min(body.width - 48, 480)
        height: 80
        shape: "tile"
        count: 1
    }

    StackLayout {
        id: body
        objectName: "admin-tab-view"
        visible: !page.loading
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        currentIndex: page.currentTab

        Loader {
            objectName: "admin-users-tab"
            active: page.madeTabs["0"] === true
            sourceComponent: usersTab
        }
        Loader {
            objectName: "admin-storage-tab"
            active: page.madeTabs["1"] === true
            sourceComponent: storageTab
        }
        Loader {
            objectName: "admin-remote-access-tab"
            active: page.madeTabs["2"] === true
            sourceComponent: remoteAccessTab
        }
        Loader {
            objectName: "admin-tasks-tab"
            active: page.madeTabs["3"] === true
            sourceComponent: tasksTab
        }
        Loader {
            objectName: "admin-logs-tab"
            active: page.madeTabs["4"] === true
            sourceComponent: logsTab
        }
    }

    Component {
        id: usersTab
        UsersTab {}
    }
    Component {
        id: storageTab
        StorageTab { model: page.model }
    }
    Component {
        id: remoteAccessTab
        RemoteAccessTab {}
    }
    Component {
        id: tasksTab
        ScheduledTasksTab { model: page.model }
    }
    Component {
        id: logsTab
        LogsTab {}
    }
}
