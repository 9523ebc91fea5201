import QtQuick
import Larkspen.Theme

// One gallery section: a heading in the large title style over its content.
Column {
    id: root
    property string title
    default property alias content: body.data
    spacing: 12
    width: parent ? parent.width : 0

    AppText {
        text: root.title
        textStyle: Theme.text.titleLarge
    }
    Column {
        id: body
        width: parent.width
        spacing: 12
    }
}
