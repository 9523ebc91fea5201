import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The storage hero: the selected NAS's usage donut, its status pill, the used and
// total sizes and one bar per drive, on the connection method's gradient (red when
// the NAS is offline). A tap opens the NAS's files.
Item {
    id: root
    property string nasName
    property var disks: []
    property bool detailsKnown: false
    property bool online: false
    property bool probed: false
    property bool appOnly: false
    property int method: ConnectionMethod.Lan
    property var pictureCopiesBytes: null
    property var pictureCopiesPaused: null
    property var tap: null

    readonly property var hero: DashboardCards.storageHero(disks ? disks : [], detailsKnown, online, probed, appOnly)
    readonly property bool offline: hero.offline === true
    readonly property color heroText: Theme.status.onHero
    readonly property color heroTextMuted: Theme.status.onHeroMuted
    readonly property bool showsCopies: (pictureCopiesBytes !== undefined && pictureCopiesBytes !== null)
                                        || pictureCopiesPaused === true

    objectName: "storage-hero"
    implicitWidth: 560
    implicitHeight: Math.max(donut.height, right.implicitHeight) + 48

    ShadowBox {
        objectName: "storage-hero-shadow"
        anchors.fill: parent
        radius: 21
        color: "transparent"
        shadows: Theme.shadows[KitFormat.deviceCardShadow(!root.offline, root.method)]
    }
    DiagonalGradientCanvas {
        objectName: "storage-hero-gradient"
        anchors.fill: parent
        radius: 21
        colors: KitFormat.deviceCardGradient(!root.offline, root.method)
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: if (root.tap) root.tap() }

    UsageDonut {
        id: donut
        objectName: "storage-hero-donut"
        x: 24
        y: 24
        size: 80
        width: 80
        height: 80
        fraction: root.detailsKnown ? root.hero.fraction : 0
        centerText: root.hero.centerText
        caption: root.detailsKnown ? "used" : ""
        trackColor: KitFormat.heroTrack()
        fillColor: root.heroText
        centerStyle: Object.assign({}, Theme.text.headlineSmall, { color: root.heroText })
        captionStyle: Object.assign({}, Theme.text.labelSmall, { color: root.heroTextMuted })
    }

    Column {
        id: right
        x: donut.x + donut.width + 24
        y: 24
        width: root.width - x - 24
        spacing: 10

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, pill.height)
            AppText {
                id: title
                objectName: "storage-hero-title"
                anchors.left: parent.left
                anchors.right: pill.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: "Storage · " + root.nasName
                textStyle: Theme.text.titleMedium
                weight: 700
                color: root.heroText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Rectangle {
                id: pill
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: statusText.implicitWidth + 20
                height: statusText.implicitHeight + 8
                radius: height / 2
                color: Theme.withAlpha(Theme.status.onHero, 0.16)
                AppText {
                    id: statusText
                    objectName: "storage-hero-status"
                    anchors.centerIn: parent
                    text: root.hero.status
                    textStyle: Theme.text.labelMedium
                    color: root.heroText
                }
            }
        }
        Row {
            spacing: 0
            AppText {
                objectName: "storage-hero-used"
                anchors.baseline: rest.baseline
                text: root.detailsKnown ? root.hero.usedText : "— / —"
                textStyle: Theme.text.headlineSmall
                weight: 700
                color: root.heroText
            }
            AppText {
                id: rest
                objectName: "storage-hero-capacity"
                text: root.detailsKnown ? " of " + root.hero.capacityText + " used"
                                        : (root.offline ? "" : " — capacity not known yet")
                textStyle: Theme.text.bodyMedium
                color: root.heroTextMuted
            }
        }
        PictureCopiesLines {
            objectName: "storage-hero-copies"
            visible: root.showsCopies
            width: parent.width
            sizeBytes: root.pictureCopiesBytes
            paused: root.pictureCopiesPaused === true
            sizeColor: root.heroTextMuted
            noteColor: root.heroText
        }
        Repeater {
            model: root.hero.drives
            DriveRow {
                required property var modelData
                required property int index
                objectName: "storage-hero-drive-" + index
                width: right.width
                label: modelData.label
                fraction: modelData.fraction
                usageText: modelData.usageText
                labelColor: root.heroText
                textColor: root.heroTextMuted
                trackColor: KitFormat.heroTrack()
            }
        }
    }
}
