import QtQuick
import Larkspen.Theme

// "Unsaved data sheets": the bodies as they open, and buttons that open the real sheets.
GallerySection {
    id: section
    title: "Unsaved data sheets"

    Flow {
        width: parent.width
        spacing: 16
        SecondaryButton {
            objectName: "gallery-open-preflight"
            label: "Unsaved Changes"
            onTapped: KitSheets.showDestructivePreflightSheet(section, 1, 1536)
        }
        SecondaryButton {
            objectName: "gallery-open-logout"
            label: "Sign out"
            onTapped: KitSheets.showLogoutDataSheet(section, 2)
        }
        SecondaryButton {
            objectName: "gallery-open-pending"
            label: "Pending edits"
            onTapped: KitSheets.showPendingSyncSheet(section, [
                { fileId: "f1", name: "Quarterly report.pdf", lastEdit: new Date(Date.now() - 90 * 60000).toISOString(), size: 1536 },
                { fileId: "f2", name: "Budget.xlsx", lastEdit: new Date(Date.now() - 30000).toISOString(), size: 2048 }], true)
        }
    }
    Flow {
        width: parent.width
        spacing: 16
        SurfacePanel {
            width: Math.min(parent.width, 360)
            title: "Unsaved Changes"
            DestructivePreflightBody {
                objectName: "gallery-preflight-body"
                width: parent.width
                controller: KitSheets.preflightController(1, 1536)
            }
        }
        SurfacePanel {
            width: Math.min(parent.width, 360)
            title: "Sign out"
            LogoutDataSheetBody {
                objectName: "gallery-logout-body"
                width: parent.width
                pendingCaption: "2 files haven't been saved to your Larkspen yet — we'll ask what to do with them."
            }
        }
        SurfacePanel {
            width: Math.min(parent.width, 360)
            title: "2 files aren't saved to your Larkspen yet"
            PendingSyncSheetBody {
                objectName: "gallery-pending-body"
                width: parent.width
                rows: [{ fileId: "f1", name: "Quarterly report.pdf", edited: "edited 1h ago" },
                       { fileId: "f2", name: "Budget.xlsx", edited: "edited just now" }]
                lastLine: "These 2 unsaved files stay on this phone; everything already saved is deleted now."
            }
        }
    }
}
