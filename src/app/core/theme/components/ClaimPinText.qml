import QtQuick
import Larkspen.Theme

// A code shown large for the user to read and type elsewhere, exactly as passed.
TabularText {
    objectName: "claim-pin"
    property string code
    text: code
    textStyle: Theme.text.displaySmall
    weight: 700
    // Letter spacing 4: the gap after every character.
    spacing: 4
}
