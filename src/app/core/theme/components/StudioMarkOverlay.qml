import QtQuick
import Larkspen.Theme

// A studio's mark over a shared-album photo: its logo, or its name, in a square 22 %
// of the fitted picture's shorter side, 4 % in from the picture's bottom-right
// corner. The mark lets every tap through to the picture. A logo that fails gives
// way to the name after the frame (once; a new overlay tries the logo again).
Item {
    id: root
    default property alias child: holder.data
    // The picture's natural size (Qt.size), or undefined while unknown.
    property var imageSize: undefined
    property string studioName
    // Builds the logo; the logo item sets its `failed` property when it cannot be shown
    // (a property, not a signal: it can fail while it is still being built).
    property Component logoBuilder: null
    property bool logoFailed: false
    readonly property bool usesLogo: logoBuilder !== null && !logoFailed
    readonly property var geometry: imageSize ? KitFormat.studioMark(imageSize.width, imageSize.height, width, height)
                                              : ({ shown: false })
    readonly property bool markShown: geometry.shown && (usesLogo || studioName !== "")

    readonly property bool logoItemFailed: logo.item !== null && logo.item.failed === true
    onLogoItemFailedChanged: if (logoItemFailed) KitServices.atEndOfFrame(root, function () { root.logoFailed = true })

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }

    Item {
        id: mark
        objectName: "studio-mark"
        visible: root.markShown
        enabled: false
        opacity: 0.7
        x: root.markShown ? root.geometry.mark.x : 0
        y: root.markShown ? root.geometry.mark.y : 0
        width: root.markShown ? root.geometry.mark.width : 0
        height: width

        Loader {
            id: logo
            objectName: "studio-mark-logo"
            active: root.usesLogo
            sourceComponent: root.logoBuilder
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.height
        }

        Item {
            objectName: "studio-mark-name"
            visible: !root.usesLogo
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.width / 3

            // The name in white, outlined by four shadows, scaled to fit and anchored
            // at the bottom-right corner.
            Item {
                id: nameBlock
                readonly property real fit: implicitWidth > 0 && implicitHeight > 0
                    ? Math.min(parent.width / implicitWidth, parent.height / implicitHeight) : 1
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                implicitWidth: nameText.implicitWidth + 2
                implicitHeight: nameText.implicitHeight + 2
                width: implicitWidth
                height: implicitHeight
                transformOrigin: Item.BottomRight
                scale: fit

                Repeater {
                    model: [Qt.point(-1, -1), Qt.point(1, -1), Qt.point(-1, 1), Qt.point(1, 1)]
                    AppText {
                        required property point modelData
                        x: 1 + modelData.x
                        y: 1 + modelData.y
                        text: root.studioName
                        textStyle: Theme.text.titleLarge
                        color: Theme.colors.scrim
                        maximumLineCount: 1
                    }
                }
                AppText {
                    id: nameText
                    x: 1
                    y: 1
                    text: root.studioName
                    textStyle: Theme.text.titleLarge
                    color: Theme.tokens.white
                    maximumLineCount: 1
                }
            }
        }
    }
}
