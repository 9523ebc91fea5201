import QtQuick
import Larkspen.Theme
import Larkspen.Notifications

// The search button and the notification bell, for the top bar and for the app bars
// of narrow layouts of other pages.
Row {
    id: actions
    signal searchRequested()
    spacing: 4

    AppIconButton {
        objectName: "shell-search"
        icon: "search"
        tooltip: "Search"
        onTapped: actions.searchRequested()
    }
    NotificationBell {}
}
