import QtQuick
import Larkspen.Theme

// A small trend line in the primary colour; fewer than two values draw nothing.
SparklineCanvas {
    implicitWidth: 120
    implicitHeight: 32
    color: Theme.colors.primary
}
