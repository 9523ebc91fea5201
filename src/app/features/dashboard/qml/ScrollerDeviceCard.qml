import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard
import Larkspen.Members

// One live NAS of the scroller: the kit's device card from the dashboard's card data;
// a tap opens the NAS.
DeviceCard {
    id: card
    property var summary: ({})
    property var scroller: null  // the DeviceScroller: its inputs and callbacks
    readonly property string nasId: summary && summary.id ? summary.id : ""
    readonly property bool probedOffline: !!summary && summary.probed === true && summary.online !== true
    readonly property bool canManage: !!summary && summary.role === "admin" && typeof summary.registryKey === "string"
                                      && summary.registryKey !== ""
    readonly property var nasDetails: scroller && scroller.details && scroller.details[nasId] !== undefined
                                      ? scroller.details[nasId] : null

    objectName: "device-card-" + nasId
    cardData: summary && scroller ? DashboardCards.deviceCard(summary, nasDetails, scroller.transport, scroller.link,
                                                              scroller.activeDeviceId) : ({})
    onReconnect: probedOffline ? function () { if (card.scroller && card.scroller.reconnect) card.scroller.reconnect() }
                               : null
    onAttention: cardData.needsAttention === true
                 ? function () { if (LarkspenApp.router) LarkspenApp.router.push("/recovery") } : null
    trailing: canManage ? membersButton : null

    CloudMembers { id: members }

    TapHandler {
        onTapped: if (card.scroller && card.scroller.openNas) card.scroller.openNas(card.nasId)
    }
    Component {
        id: membersButton
        Rectangle {
            objectName: "device-card-" + card.nasId + "-members"
            width: 32
            height: 32
            radius: 16
            color: Theme.withAlpha(Theme.status.onHero, 0.18)
            AppIcon {
                anchors.centerIn: parent
                glyph: "group"
                size: 18
                color: Theme.status.onHero
            }
            // A MouseArea takes the press, so the card's own tap (open) stays out.
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: members.showCloudMembersSheet(card, card.summary.registryKey)
            }
        }
    }
}
