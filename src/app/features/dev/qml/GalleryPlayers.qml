import QtQuick
import Larkspen.Theme

// "Players and documents": the mini player, the page counter, PDF page frames, the
// studio mark over a photo and the broken-picture placeholder.
GallerySection {
    id: section
    title: "Players and documents"
    property bool playing: true
    property bool counterShown: true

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
            objectName: "gallery-pdf-failed"
            width: 220
            aspectRatio: 1 / Math.SQRT2
            failed: true
            onRetry: () => {}
        }
        StudioMarkOverlay {
            objectName: "gallery-studio-mark"
            width: 240
            height: 240
            imageSize: Qt.size(4000, 3000)
            studioName: "Northlight Studio"
            Rectangle {
                anchors.centerIn: parent
                width: 240
                height: 180
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.colors.primaryContainer }
                    GradientStop { position: 1; color: Theme.colors.primary }
                }
            }
        }
        BrokenImagePlaceholder {
            width: 120
            height: 120
        }
    }
}
