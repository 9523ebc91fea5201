import QtQuick
import Larkspen
import Larkspen.Theme

// The notice of a newer phone application, for a phone build installed from outside
// the platform's store. While the answer is not known, and whenever there is no newer
// release (always on the desktop), it is an empty box of no size.
Item {
    id: notice

    // The provider (LarkspenApp.apkUpdate): `loading`, `tag` (text or null), and
    // `openDownloadPage()`.
    property var provider: LarkspenApp.apkUpdate

    readonly property var tag: provider && !provider.loading && provider.tag !== null && provider.tag !== undefined
                               ? provider.tag : null
    readonly property bool shown: tag !== null

    implicitHeight: shown ? noticeCard.height + 16 : 0
    height: implicitHeight
    visible: shown

    AppCard {
        id: noticeCard
        objectName: "settings-apk-update-card"
        visible: notice.shown
        width: notice.width
        height: visible ? implicitHeight : 0
        inset: 16

        Column {
            width: notice.width - 32
            spacing: 12
            SectionHeader {
                width: parent.width
                title: "App update available"
            }
            AppText {
                objectName: "apk-update-text"
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodyMedium
                text: "A new version of Larkspen (" + (notice.tag || "") + ") is available."
            }
            PrimaryButton {
                objectName: "apk-update-download"
                label: "Download"
                icon: "open_in_new"
                onTapped: if (notice.provider) notice.provider.openDownloadPage()
            }
        }
    }
}
