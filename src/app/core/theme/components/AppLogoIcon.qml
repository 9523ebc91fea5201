import QtQuick

// The application icon, rendered at build time from the kit's own drawing at the
// sizes the screens use (24, 28, 32, 48; @2x for dense screens).
Image {
    id: root
    property int size: 32
    readonly property int asset: size <= 24 ? 24 : size <= 28 ? 28 : size <= 32 ? 32 : 48

    width: size
    height: size
    source: "qrc:/larkspen/brand/icon-" + asset + ".png"
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
}
