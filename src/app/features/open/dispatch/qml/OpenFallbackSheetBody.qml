import QtQuick
import Larkspen.Theme

// The fallback sheet's body: why the file did not open, then "Open in browser" (only
// when offered) and "Save to device". A row closes the sheet with its action.
Column {
    id: body
    property var modal: null
    property string message
    property bool browserOffered: false

    spacing: 16

    AppText {
        objectName: "openFallbackMessage"
        width: body.width
        text: body.message
        textFormat: Text.PlainText
        textStyle: Theme.text.bodyMedium
        wrapMode: Text.Wrap
    }
    ChoiceSheetBody {
        width: body.width
        modal: body.modal
        options: (body.browserOffered ? [{
                    "value": "openInBrowser",
                    "icon": "public",
                    "title": "Open in browser",
                    "key": "open-fallback-browser"
                }] : []).concat([{
                    "value": "saveToDevice",
                    "icon": "download",
                    "title": "Save to device",
                    "key": "open-fallback-save"
                }])
    }
}
