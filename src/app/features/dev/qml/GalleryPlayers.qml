import QtQuick
import Larkspen.Theme

// "Players and documents": the mini player, the page counter, PDF page frames, the
// studio mark over a photo and the broken-picture placeholder.
GallerySection {
    id: section
    title: "Players and documents"
    property bool playing: true
    property bool counterShown: true
    // The drawn page: a grab of `pageArt`, once it has been drawn.
    property var samplePage: null

    NowPlayingBar {
        objectName: "gallery-now-playing"
        width: Math.min(parent.width, 560)
        title: "Clair de lune — Claude Debussy"
        playing: section.playing
        onOpen: () => {}
        onTogglePlay: () => section.playing = !section.playing
        onStop: () => {}
    }
    Row {
        spacing: 12
        PageCounterPill {
            objectName: "gallery-page-counter"
            anchors.verticalCenter: parent.verticalCenter
            page: 3
            pageCount: 12
            shown: section.counterShown
        }
        AppTextButton {
            label: section.counterShown ? "Fade the counter" : "Show the counter"
            onTapped: section.counterShown = !section.counterShown
        }
    }
    Flow {
        width: parent.width
        spacing: 16
        PdfPageFrame {
            objectName: "gallery-pdf-drawing"
            width: 150
            aspectRatio: 1 / Math.SQRT2
        }
        PdfPageFrame {
            objectName: "gallery-pdf-drawn"
            width: 150
            aspectRatio: 1 / Math.SQRT2
            image: section.samplePage
            // Grabbed once the page is in a shown window.
            readonly property bool canGrab: pageArt.Window.window !== null && pageArt.Window.window.visible
            onCanGrabChanged: if (canGrab && !section.samplePage) pageArt.grabToImage(result => section.samplePage = result.image)

            // The sample page, drawn out of sight: a grab renders it whatever its
            // clipping parent shows.
            Item {
                width: 0
                height: 0
                clip: true
                Item {
                    id: pageArt
                    width: 150
                    height: Math.round(150 * Math.SQRT2)
                    Rectangle { anchors.fill: parent; color: Theme.tokens.white }
                    Column {
                        x: 14
                        y: 18
                        width: parent.width - 28
                        spacing: 7
                        Rectangle { width: parent.width * 0.6; height: 8; radius: 2; color: Theme.colors.primary }
                        Repeater {
                            model: [1, 0.92, 0.97, 0.7, 0, 1, 0.88, 0.95, 0.6, 0, 0.98, 0.9, 0.5]
                            Rectangle {
                                required property real modelData
                                width: parent.width * modelData
                                height: 4
                                radius: 2
                                color: Theme.colors.outline
                            }
                        }
                    }
                }
            }
        }
        PdfPageFrame {
            objectName: "gallery-pdf-failed"
            width: 220
            aspectRatio: 1 / Math.SQRT2
            failed: true
            onRetry: () => {}
        }
        StudioMarkOverlay {
            objectName: "gallery-studio-mark"
            width: Math.min(400, section.width)
            height: width
            imageSize: Qt.size(4000, 3000)
            studioName: "Northlight"
            Rectangle {
                anchors.centerIn: parent
                width: parent.width
                height: parent.width * 0.75
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.colors.primaryContainer }
                    GradientStop { position: 1; color: Theme.colors.primary }
                }
            }
        }
        BrokenImagePlaceholder {
            objectName: "gallery-broken-image"
            width: 120
            height: 120
        }
    }
}
