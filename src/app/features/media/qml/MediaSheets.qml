pragma Singleton
import QtQuick
import Larkspen.Theme
import Larkspen.Media

// The media library's sheets.
QtObject {
    // The EXIF details of a media item ({ name, exif }) in a modal titled with its
    // file name, without actions; the modal's finished signal ends it.
    function showExifSheet(context, item) {
        return Modals.showAppModal(context, exifBody, item.name, {
            "bodyProperties": { "exif": item.exif }
        });
    }

    readonly property Component exifBody: Component {
        ExifSheetBody {}
    }
}
