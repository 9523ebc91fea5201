import QtQuick
import Larkspen.Theme

// The search field of the "Surfaces" section.
SearchField {
    objectName: "gallery-search"
    width: Math.min(parent ? parent.width : 360, 360)
    hint: "Search files and folders"
}
