import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Larkspen.Theme

// The expiry's date picker: one month at a time, today first and a year from today
// last; other days cannot be picked. Cancelling keeps the expiry.
Popup {
    id: picker
    objectName: "share-expiry-picker"
    property var model: null
    // The month shown (1-12).
    property int year: 2000
    property int month: 1
    parent: Overlay.overlay
    modal: true
    anchors.centerIn: parent
    padding: 16
    onAboutToShow: {
        if (!model) return
        year = model.expiryYear
        month = model.expiryMonth
    }
    function step(delta) {
        let m = month + delta
        let y = year
        if (m < 1) { m = 12; y -= 1 }
        if (m > 12) { m = 1; y += 1 }
        year = y
        month = m
    }
    background: Rectangle {
        radius: 16
        color: Theme.colors.surface
        border.color: Theme.colors.outlineVariant
        ModalPressShield {}
    }
    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            AppIconButton {
                objectName: "share-expiry-prev"
                icon: "chevron_left"
                tooltip: "Previous month"
                // The previous month's last day (JS months count from 0: day 0 of this
                // month is that day).
                enabled: picker.model ? picker.model.canPick(picker.month === 1 ? picker.year - 1 : picker.year, picker.month === 1 ? 12 : picker.month - 1, new Date(picker.year, picker.month - 1, 0).getDate()) : false
                onTapped: picker.step(-1)
            }
            AppText {
                objectName: "share-expiry-month"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Qt.locale().standaloneMonthName(picker.month - 1) + " " + picker.year
            }
            AppIconButton {
                objectName: "share-expiry-next"
                icon: "chevron_right"
                tooltip: "Next month"
                enabled: picker.model ? picker.model.canPick(picker.month === 12 ? picker.year + 1 : picker.year, picker.month === 12 ? 1 : picker.month + 1, 1) : false
                onTapped: picker.step(1)
            }
        }
        DayOfWeekRow {
            Layout.fillWidth: true
            locale: grid.locale
            delegate: AppText {
                required property string shortName
                horizontalAlignment: Text.AlignHCenter
                text: shortName
            }
        }
        MonthGrid {
            id: grid
            objectName: "share-expiry-grid"
            Layout.fillWidth: true
            Layout.preferredWidth: 7 * 40
            Layout.preferredHeight: 6 * 40
            spacing: 4
            month: picker.month - 1
            year: picker.year
            delegate: Rectangle {
                id: cell
                required property int day
                required property int month
                required property int year
                readonly property bool pickable: picker.model ? picker.model.canPick(cell.year, cell.month + 1, cell.day) : false
                readonly property bool chosen: picker.model ? picker.model.expiryText && picker.model.isExpiryDay(cell.year, cell.month + 1, cell.day) : false
                objectName: "share-expiry-day-" + cell.year + "-" + (cell.month + 1) + "-" + cell.day
                implicitWidth: 40
                implicitHeight: 36
                radius: 18
                visible: cell.month === grid.month
                color: chosen ? Theme.colors.primary : "transparent"
                opacity: pickable ? 1 : 0.35
                AppText {
                    anchors.centerIn: parent
                    text: String(cell.day)
                    color: cell.chosen ? Theme.colors.onPrimary : Theme.colors.onSurface
                }
                TapHandler {
                    enabled: cell.pickable
                    onTapped: {
                        picker.model.pickExpiry(cell.year, cell.month + 1, cell.day)
                        picker.close()
                    }
                }
            }
        }
        AppTextButton {
            objectName: "share-expiry-cancel"
            Layout.alignment: Qt.AlignRight
            label: "Cancel"
            onTapped: picker.close()
        }
    }
}
