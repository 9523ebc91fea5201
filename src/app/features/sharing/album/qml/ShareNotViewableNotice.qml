import QtQuick
import Larkspen.Theme

// A file a browser cannot show, on a link that cannot download.
StatusBanner {
    objectName: "share-not-viewable"
    icon: "visibility_off"
    tone: AppStatusTone.Info
    message: "This file can't be shown in a browser -- ask the owner for a download link."
}
