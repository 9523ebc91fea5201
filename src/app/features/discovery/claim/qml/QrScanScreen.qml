import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /discovery/connect/qr-scan: the camera scanner of phone builds. It
// closes its route with the scanned claim details, or with no result.
Item {
    id: page
    objectName: "qr-scan-screen"

    property var route: null
    readonly property var flow: LarkspenApp.qrScanFlow(page)
    readonly property var scan: page.flow ? page.flow.state : null
    readonly property int progress: page.scan ? page.scan.progress : -1

    Component.onCompleted: KitServices.atEndOfFrame(page, function () {
        if (page.flow)
            page.flow.scan();
    })

    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }

    Rectangle {
        id: bar
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "qr-scan-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.flow) page.flow.close()
        }
        AppText {
            objectName: "qr-scan-title"
            x: 72
            width: parent.width - 88
            anchors.verticalCenter: parent.verticalCenter
            text: "Scan QR Code"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    AppCard {
        id: card
        objectName: "qr-scan-card"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: bar.height / 2
        width: Math.min(parent.width - 48, 440)
        inset: 24

        Column {
            width: card.width - 48
            spacing: 16

            AppText {
                objectName: "qr-scan-message"
                width: parent.width
                text: page.scan ? page.scan.message : ""
                textStyle: Theme.text.bodyLarge
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AppProgressBar {
                objectName: "qr-scan-progress"
                visible: page.progress >= 0
                width: parent.width
                value: page.progress / 100
                tone: AppStatusTone.Neutral
            }
            PrimaryButton {
                objectName: "qr-scan-settings"
                visible: !!page.scan && page.scan.settingsShown
                fullWidth: true
                label: "Turn on camera access"
                onTapped: page.flow.openSettings()
            }
            PrimaryButton {
                objectName: "qr-scan-retry"
                visible: !!page.scan && page.scan.retryShown && page.scan.retryPrimary
                fullWidth: true
                label: "Try again"
                onTapped: page.flow.scan()
            }
            SecondaryButton {
                objectName: "qr-scan-retry-secondary"
                visible: !!page.scan && page.scan.retryShown && !page.scan.retryPrimary
                fullWidth: true
                label: "Try again"
                onTapped: page.flow.scan()
            }
            PrimaryButton {
                objectName: "qr-scan-type-code"
                visible: !!page.scan && page.scan.typeInsteadShown && page.scan.typeInsteadPrimary
                fullWidth: true
                label: "Type the code instead"
                onTapped: page.flow.close()
            }
            SecondaryButton {
                objectName: "qr-scan-type-code-secondary"
                visible: !!page.scan && page.scan.typeInsteadShown && !page.scan.typeInsteadPrimary
                fullWidth: true
                label: "Type the code instead"
                onTapped: page.flow.close()
            }
        }
    }
}
