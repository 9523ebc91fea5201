/*
 * Sorts one event by its type text and calls the targets that are set, in a fixed order: browser
 * refresh and signals first, then the drive-gone notice, the update sink and the notifications.
 * The type tests are independent, so one drive:disconnected event raises the drive signal, may
 * tell the browser that its drive went, and is still offered to the notifications.
 */
#include "core/api/realtime_dispatcher.h"

#include "core/api/realtime_signals.h"
#include "core/api/realtime_targets.h"
#include "core/utils/json/json_read.h"

namespace lk {

void RealtimeDispatcher::dispatch(const QJsonObject& event) {
  // A missing or non-text type, such as 42, becomes an empty string that matches no branch.
  const std::optional<QString> typeText = json_read::asText(event.value(QLatin1String("type")));
  const QString type = typeText.value_or(QString());
  const bool hasType = typeText.has_value();

  if (hasType && (type.startsWith(QLatin1String("file:")) || type == QLatin1String("sync:folder_updated"))) {
    if (files_) files_->scheduleRealtimeRefresh();
    signals_.raiseMedia();
  }
  if (type == QLatin1String("drive:connected") || type == QLatin1String("drive:disconnected") ||
      type == QLatin1String("drive:error"))
    signals_.raiseDrive();
  if (type == QLatin1String("acl:changed") || type == QLatin1String("access:approved")) signals_.raiseMembers();
  if (type == QLatin1String("album_import:progress")) signals_.raiseAlbumImport();

  if (type == QLatin1String("drive:disconnected") && files_) {
    const auto driveId =
        json_read::asText(event.value(QLatin1String("data")).toObject().value(QLatin1String("drive_id")));
    // Only the open drive of the active NAS: another NAS's drives have other ids.
    if (driveId && !files_->browseNasId() && files_->driveId() == *driveId)
      files_->showDriveGone(QString::fromLatin1(kDriveGoneMessage));
  }
  if (hasType && type.startsWith(QLatin1String("update:")) && updates_) updates_->ingest(event);
  if (notifications_) notifications_->offerEvent(event);
}

}  // namespace lk
