import QtQuick

// The frame of a hand-off link inside the page, which only the web builds show: on the
// desktop an empty placeholder the screen makes without arguments.
Item {
    objectName: "pdfWebView"
}
