/*
 * Presents the subfolders of the browser's open folder as rows with a sync switch. Title and rows
 * are computed from a fresh listing at each read, and status and switches from the enrolment
 * controller, so one changed signal is enough to refresh the page. A toggle runs as a task in the
 * picker's scope, and the switch follows when the controller reports its new state.
 */
#include "features/sync/selective_sync_picker.h"

#include <QVariantMap>

#include <utility>

#include "core/api/api_exception.h"
#include "core/utils/shell/notice_queue.h"
#include "features/sync/sync_enrollment_controller.h"

namespace lk {

SelectiveSyncPicker::SelectiveSyncPicker(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Enrolment changes are passed on as changed; the browser's arrive through listingChanged().
  if (deps_.enrollment)
    connect(deps_.enrollment, &SyncEnrollmentController::stateChanged, this, &SelectiveSyncPicker::changed);
}

QString SelectiveSyncPicker::title() const {
  const QString label = deps_.listing ? deps_.listing().driveLabel : QString();
  if (label.isEmpty()) return QStringLiteral("Sync folders");
  return QStringLiteral("Sync folders · ") + label;
}

QString SelectiveSyncPicker::status() const {
  if (!deps_.enrollment) return QStringLiteral("loading");
  const SyncEnrollmentState& state = deps_.enrollment->state();
  // Loading is tested before the error, so a retry shows as loading even while an old error code
  // is still set.
  if (state.isLoading) return QStringLiteral("loading");
  if (!state.errorCode.isEmpty()) return QStringLiteral("error");
  return QStringLiteral("data");
}

QString SelectiveSyncPicker::errorMessage() const {
  if (!deps_.enrollment) return {};
  const SyncEnrollmentState& state = deps_.enrollment->state();
  return state.errorMessage.isEmpty() ? state.errorCode : state.errorMessage;
}

QList<FileEntry> SelectiveSyncPicker::folders() const {
  QList<FileEntry> found;
  if (!deps_.listing) return found;
  // Entries and open folder come from one call, so the parent test compares values of the same
  // moment.
  const BrowserListing listing = deps_.listing();
  for (const FileEntry& entry : listing.entries)
    if (entry.isFolder() && entry.parentId == listing.currentFolderId) found.append(entry);
  return found;
}

QVariantList SelectiveSyncPicker::rows() const {
  QVariantList list;
  for (const FileEntry& entry : folders()) {
    QVariantMap row;
    row.insert(QStringLiteral("id"), entry.id);
    row.insert(QStringLiteral("name"), entry.name);
    row.insert(QStringLiteral("entry"), QVariant::fromValue(entry));
    row.insert(QStringLiteral("encrypted"), entry.encrypted());
    row.insert(QStringLiteral("enrolled"), deps_.enrollment && deps_.enrollment->isEnrolled(entry.id));
    list.append(row);
  }
  return list;
}

void SelectiveSyncPicker::toggle(const QString& fileId) {
  for (const FileEntry& entry : folders()) {
    // The switch of an encrypted folder is disabled; a call for one changes nothing.
    if (entry.id != fileId || entry.encrypted()) continue;
    // The entry is passed by value into the coroutine, which outlives the temporary list this loop
    // runs over.
    scope_.start(runToggle(entry));
    return;
  }
}

QCoro::Task<void> SelectiveSyncPicker::runToggle(FileEntry folder) {
  try {
    co_await scope_(deps_.enrollment->toggle(std::move(folder)));
  } catch (const ApiException& failure) {
    if (deps_.notices) deps_.notices->showText(failure.message());
  }
}

}  // namespace lk
