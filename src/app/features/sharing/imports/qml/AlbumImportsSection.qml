import QtQuick
import Larkspen
import Larkspen.Theme

// The album import jobs of the active NAS, above the sharing tabs. No jobs: nothing
// at all, not even a gap. The section's controller follows the progress events, the
// active NAS and its list while the section is shown, and goes with it.
Item {
    id: section
    objectName: "album-imports-section-host"

    readonly property var imports: LarkspenApp.albumImportsSection(section)
    readonly property var rows: imports ? imports.rows : []
    readonly property bool hasJobs: !!imports && imports.hasJobs
    // The open password modal, if any.
    property var passwordModal: null

    implicitWidth: 480
    implicitHeight: hasJobs ? panel.implicitHeight : 0
    height: implicitHeight
    visible: hasJobs

    function openPassword(id) {
        if (!section.imports)
            return;
        const form = section.imports.passwordForm(id, section);
        const modal = Modals.showAppModal(section, passwordBody, "Enter password", {
            bodyProperties: { form: form }
        });
        section.passwordModal = modal;
        form.accepted.connect(() => modal.done(true));
        modal.finished.connect(() => {
            section.passwordModal = null;
            form.destroy();
        });
    }

    Component {
        id: passwordBody
        AlbumPasswordBody {
            width: parent ? parent.width : 400
        }
    }

    SurfacePanel {
        id: panel
        objectName: "album-imports-section"
        width: parent.width
        visible: section.hasJobs
        title: "Saving to my Larkspen"

        Column {
            width: parent.width
            Repeater {
                model: section.rows
                Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: parent.width
                    Rectangle {
                        objectName: "album-import-divider-" + entry.modelData.id
                        visible: entry.index > 0
                        width: parent.width
                        height: 1
                        color: Theme.colors.outlineVariant
                    }
                    AlbumImportRow {
                        width: parent.width
                        row: entry.modelData
                        onAction: (verb, id) => {
                            if (!section.imports)
                                return;
                            if (verb === "pause") section.imports.pause(id);
                            else if (verb === "resume") section.imports.resume(id);
                            else if (verb === "cancel") section.imports.cancel(id);
                            else if (verb === "retry") section.imports.retryFailed(id);
                            else if (verb === "open") section.imports.openFolder(id);
                            else if (verb === "password") section.openPassword(id);
                        }
                    }
                }
            }
        }
    }
}
