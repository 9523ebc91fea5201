import QtQuick
import Larkspen.Theme

// "3 / 12" over the PDF viewer. It fades rather than hides, so it keeps its space
// (`shown`: Item's own `visible` would take it out of layouts).
Rectangle {
    id: root
    property int page: 1
    property int pageCount: 1
    property bool shown: true

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Theme.colors.inverseSurface
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }

    AppText {
        id: label
        objectName: "pageCounterText"
        anchors.centerIn: parent
        text: root.page + " / " + root.pageCount
        textStyle: Theme.text.labelMedium
        color: Theme.colors.onInverseSurface
    }
}
