import QtQuick
import QtQuick.Controls
import Larkspen.Theme

// One report's tab: its header with "Export CSV", then the empty state, or the
// earliest-sample notice and the tab's own content (the chart card and what follows).
Flickable {
    id: tab
    property string title
    property string kind
    property var model: null
    property bool empty: true
    property string emptyTitle
    property string emptyMessage
    property string notice
    default property alias content: extra.data

    contentWidth: width
    contentHeight: column.implicitHeight + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        x: 24
        width: Math.min(tab.width - 48, 960)
        spacing: 16

        Item {
            width: parent.width
            height: exportButton.implicitHeight
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: tab.title
                textStyle: Theme.text.titleMedium
            }
            SecondaryButton {
                id: exportButton
                objectName: "reports-" + tab.kind + "-export"
                anchors.right: parent.right
                label: "Export CSV"
                icon: "download"
                onTapped: if (tab.model) tab.model.exportCsv(tab.kind)
            }
        }

        EmptyState {
            objectName: "reports-" + tab.kind + "-empty"
            visible: tab.empty
            width: parent.width
            icon: "insights"
            title: tab.emptyTitle
            message: tab.emptyMessage
        }

        StatusBanner {
            objectName: "reports-" + tab.kind + "-earliest-notice"
            visible: !tab.empty && tab.notice.length > 0
            width: parent.width
            icon: "info"
            message: tab.notice
            tone: AppStatusTone.Info
        }

        Column {
            id: extra
            visible: !tab.empty
            width: parent.width
            spacing: 16
        }
    }
}
