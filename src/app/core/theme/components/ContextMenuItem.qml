import QtQml

// One entry of a ContextMenuRegion; `selected` runs after the menu has closed with
// this entry chosen.
QtObject {
    property string label
    property string icon
    property bool destructive: false
    signal selected()
}
