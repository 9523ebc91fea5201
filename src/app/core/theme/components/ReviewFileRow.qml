import QtQuick
import Larkspen.Theme

// A file a backup wants to send again after it was deleted on the NAS: its
// thumbnail, name and size, and the two answers; the chosen one is the primary
// button. `decision` is "backUpAgain", "leaveOut" or "undecided"; disabling the row
// disables both buttons.
Column {
    id: root
    property string name
    property real sizeBytes: 0
    property string decision: "undecided"
    property Component thumbnail: null
    property bool sample: false
    signal decide(string decision)

    spacing: 8
    width: 320

    Row {
        width: root.width
        spacing: 12
        Item {
            visible: root.thumbnail !== null
            width: 34
            height: 34
            clip: true
            anchors.verticalCenter: parent.verticalCenter
            Loader {
                anchors.fill: parent
                sourceComponent: root.thumbnail
                onLoaded: if (item.radius !== undefined) item.radius = 10
            }
        }
        Column {
            width: parent.width - (root.thumbnail !== null ? 34 + parent.spacing : 0)
            anchors.verticalCenter: parent.verticalCenter
            Loader {
                width: parent.width
                sourceComponent: root.sample ? sampleLines : realLines
            }
        }
    }

    Row {
        width: root.width
        spacing: 8
        Repeater {
            model: [{ decision: "backUpAgain", label: "Back up again" }, { decision: "leaveOut", label: "Leave out" }]
            Loader {
                required property var modelData
                width: (root.width - 8) / 2
                sourceComponent: modelData.decision === root.decision ? primary : secondary
                onLoaded: {
                    item.label = modelData.label
                    item.objectName = "review-" + modelData.decision
                    item.width = Qt.binding(() => width)
                    item.tapped.connect(() => root.decide(modelData.decision))
                }
            }
        }
    }

    Component { id: primary; PrimaryButton {} }
    Component { id: secondary; SecondaryButton {} }
    Component {
        id: realLines
        Column {
            AppText {
                width: parent ? parent.width : 0
                text: root.name
                textStyle: Theme.text.bodyLarge
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                text: FileKit.formatBytes(root.sizeBytes)
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
    Component {
        id: sampleLines
        Column {
            MockValue { text: root.name; textStyle: Theme.text.bodyLarge }
            MockValue { text: FileKit.formatBytes(root.sizeBytes); textStyle: Theme.text.bodySmall; color: Theme.colors.onSurfaceVariant }
        }
    }
}
