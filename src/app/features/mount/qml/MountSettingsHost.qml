import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme

// What the settings route shows until the settings screen lands: the drive card,
// which that screen places on desktop platforms.
Item {
    id: page
    objectName: "settings-host-page"

    property var route: null
    // The drive card's controller.
    property var mountController: LarkspenApp.mount

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }

    B.ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        Column {
            width: Math.min(parent.width - 48, 720)
            x: Math.max(24, (parent.width - width) / 2)
            topPadding: 24
            bottomPadding: 24
            spacing: 16

            AppText {
                text: "Settings"
                textStyle: Theme.text.headlineSmall
            }
            MountStatusTile {
                width: parent.width
                controller: page.mountController
            }
        }
    }
}
