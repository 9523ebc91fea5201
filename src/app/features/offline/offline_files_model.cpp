/*
 * Lists the cached files of the offline store for a screen and turns taps on them into saves,
 * edits, removals and viewer openings. A load reads the store's rows, keeps and sorts the cached
 * ones, and publishes them together with a new revision and the changed signal. The unsaved count
 * takes another path: it is read from the controller's state whenever that changes, so it can move
 * without a load. Save, edit and acknowledge run as tasks on the shared scope and reload
 * afterwards, since rows_ is a snapshot that changes only through a load.
 */
#include "features/offline/offline_files_model.h"

#include <algorithm>

#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "core/theme/app_status_tone.h"
#include "core/utils/shell/notice_queue.h"
#include "features/offline/offline_controller.h"
#include "features/offline/offline_open_resolver.h"
#include "features/offline/offline_store.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// The first load starts here, so the model reports loading until the store has answered.
OfflineFilesModel::OfflineFilesModel(OfflineScreenDeps deps, PushViewer pushViewer, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), pushViewer_(std::move(pushViewer)) {
  reload();
}

// Cuts the connection before the members go, so a late stateChanged can't run the lambda on a
// half-destroyed model.
OfflineFilesModel::~OfflineFilesModel() { disconnect(following_); }

// The unsaved count and the rescue outcome follow the current controller, which a
// clearing of the data replaces.
void OfflineFilesModel::follow() {
  OfflineController* current = deps_.controller ? deps_.controller() : nullptr;
  // followed_ is a QPointer and turns null when its controller is destroyed. The second test
  // therefore reconnects even if a new controller sits at the old one's address.
  if (current != followed_.data() || !followed_) {
    disconnect(following_);
    followed_ = current;
    if (current)
      following_ = connect(current, &OfflineController::stateChanged, this, [this] {
        readWatched();
        emit changed();
      });
  }
  // Runs even when the controller is the same, because the rescue outcome comes from a callback
  // and has no signal connected here.
  readWatched();
}

void OfflineFilesModel::readWatched() {
  int unsaved = 0;
  // Conflicted and uploading files count as unsaved too: states edited, uploading, conflicted and
  // clean give 3. Without a controller the count is 0.
  if (followed_)
    for (OfflineLocalState state : followed_->state().localStates)
      if (state != OfflineLocalState::clean) ++unsaved;
  unsavedCount_ = unsaved;
  rescue_ = deps_.rescueOutcome ? deps_.rescueOutcome() : std::nullopt;
}

// Sums the listed rows only, so rows that aren't cached don't count, and a failed load gives 0.
qint64 OfflineFilesModel::usedBytes() const {
  qint64 sum = 0;
  for (const OfflineEntry& row : rows_) sum += row.sizeBytes;
  return sum;
}

QString OfflineFilesModel::rescueText() const {
  if (unsavedCount_ < 1 || !rescue_ || !rescue_->failureReason) return {};
  return QStringLiteral("Background saving stopped: ") + *rescue_->failureReason +
         QStringLiteral(". Nothing was deleted.");
}

// A count of 1 reads "1 file here hasn't been saved … would delete it"; 3 reads "3 files here
// haven't … delete them". Callers rule out 0 themselves, as uninstallWarning() does.
QString OfflineFilesModel::unsavedUninstallWarning(int count) {
  const bool one = count == 1;
  return QString::number(count) + (one ? QStringLiteral(" file") : QStringLiteral(" files")) +
         QStringLiteral(" here ") + (one ? QStringLiteral("hasn't") : QStringLiteral("haven't")) +
         QStringLiteral(" been saved to your Larkspen yet. Uninstalling the app or clearing its data would delete ") +
         (one ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(".");
}

QString OfflineFilesModel::uninstallWarning() const {
  return unsavedCount_ < 1 ? QString() : unsavedUninstallWarning(unsavedCount_);
}

// Size, version, capabilities and favourite are fixed values, not facts about the file. Only the
// id, name, parent and update time come from the row.
FileEntry OfflineFilesModel::fileRecordOf(const OfflineEntry& row) {
  FileEntry entry;
  entry.id = row.fileId;
  entry.name = row.name;
  entry.parentId = row.parentId;
  entry.type = EntryType::file;
  entry.sizeBytes = 0;
  entry.updatedAt = row.updatedAt.toDateTime();
  entry.version = 1;
  entry.capabilities = FileCapabilities::all();
  entry.favourite = false;
  return entry;
}

namespace {

// A clean row falls out of the switch to the empty text, which means no chip.
QString chipOf(OfflineLocalState state) {
  switch (state) {
    case OfflineLocalState::edited:
      return QStringLiteral("Not saved yet");
    case OfflineLocalState::uploading:
      return QStringLiteral("Saving…");
    case OfflineLocalState::conflicted:
      return QStringLiteral("Both copies kept");
    case OfflineLocalState::clean:
      break;
  }
  return {};
}

int toneOf(OfflineLocalState state) {
  switch (state) {
    case OfflineLocalState::edited:
      return int(AppStatusTone::warning);
    case OfflineLocalState::uploading:
      return int(AppStatusTone::info);
    case OfflineLocalState::conflicted:
      return int(AppStatusTone::accent);
    case OfflineLocalState::clean:
      break;
  }
  return int(AppStatusTone::neutral);
}

QString conflictNoteOf(const OfflineEntry& row) {
  const QString start = QStringLiteral(
      "Kept both copies. Someone else changed this file too, so the newer version won and your changes "
      "were saved ");
  if (row.conflictCopyName) return start + QStringLiteral("as \"") + *row.conflictCopyName + QStringLiteral("\".");
  return start + QStringLiteral("separately.");
}

}  // namespace

// The second argument isn't read. A QML binding that passes revision there is evaluated again
// after each finished load. An index out of range gives an empty map.
QVariantMap OfflineFilesModel::row(int index, int) const {
  if (index < 0 || index >= rows_.size()) return {};
  const OfflineEntry& r = rows_.at(index);
  const bool conflicted = r.localState == OfflineLocalState::conflicted;
  return QVariantMap{{QStringLiteral("fileId"), r.fileId},
                     {QStringLiteral("name"), r.name},
                     {QStringLiteral("sizeText"), formatBytes(r.sizeBytes)},
                     {QStringLiteral("chip"), chipOf(r.localState)},
                     {QStringLiteral("chipTone"), toneOf(r.localState)},
                     {QStringLiteral("canEdit"), editable_.contains(r.fileId)},
                     {QStringLiteral("conflicted"), conflicted},
                     {QStringLiteral("conflictNote"), conflicted ? conflictNoteOf(r) : QString()}};
}

// Returns a copy, so a task can keep using the row after a wait during which a reload has replaced
// rows_.
std::optional<OfflineEntry> OfflineFilesModel::find(const QString& fileId) const {
  for (const OfflineEntry& r : rows_)
    if (r.fileId == fileId) return r;
  return std::nullopt;
}

void OfflineFilesModel::notice(const QString& text) {
  if (deps_.notices) deps_.notices->showText(text);
}

void OfflineFilesModel::reload() { scope_.start(load()); }

QCoro::Task<void> OfflineFilesModel::load() {
  // Numbers this load so that the latest one wins: if load 2 starts while load 1 waits, load 1
  // finds run 1 against run_ 2 and leaves without publishing.
  const int run = ++run_;
  follow();
  loading_ = true;
  failed_ = false;
  emit changed();
  QList<OfflineEntry> listed;
  QSet<QString> editable;
  bool failed = false;
  try {
    // Thrown inside the try, so a missing store takes the same path as a failed read.
    if (!deps_.store) throw std::runtime_error("no offline store");
    QList<OfflineEntry> all = co_await scope_(deps_.store->entries());
    for (const OfflineEntry& r : all) {
      if (deps_.editHandoff) {
        // Asked before the cached test, so editable may hold ids that aren't listed; row() only
        // looks up listed ones. One throwing check fails the whole load.
        const bool can = co_await scope_(deps_.editHandoff->canEdit(r));
        if (can) editable.insert(r.fileId);
      }
      if (r.state == OfflineEntryState::cached) listed.append(r);
    }
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
    failed = true;
  }
  // Stands before any member is written, so an outdated failure can't empty a newer list either.
  if (run != run_) co_return;
  // Character order of the names, as code units.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const OfflineEntry& a, const OfflineEntry& b) { return a.name < b.name; });
  // A failure after some rows were read shows no rows rather than a partial list.
  rows_ = failed ? QList<OfflineEntry>{} : std::move(listed);
  editable_ = std::move(editable);
  failed_ = failed;
  loading_ = false;
  ++revision_;
  // The controller may have been replaced while the load waited, so it is looked up again before
  // the signal goes out.
  follow();
  emit changed();
}

// Every row becomes a record, in list order, so the index of the tapped row is also its place in
// the viewer's list: the third of five rows gives index 2 among five records. An unknown id does
// nothing.
void OfflineFilesModel::open(const QString& fileId) {
  int index = 0;
  QList<FileEntry> records;
  std::optional<FileEntry> tapped;
  for (int i = 0; i < rows_.size(); ++i) {
    records.append(fileRecordOf(rows_.at(i)));
    if (rows_.at(i).fileId == fileId) {
      index = i;
      tapped = records.last();
    }
  }
  if (!tapped) return;
  const OpenKind kind = openKindFor(*tapped);
  if (kind == OpenKind::none) {
    notice(QStringLiteral("Cannot preview ") + tapped->name + QStringLiteral(" on this device"));
    return;
  }
  // The list is set before the route is pushed, so it is in place when the viewer opens.
  if (deps_.viewerScope) deps_.viewerScope->set(records, index);
  if (pushViewer_) pushViewer_(kind, fileId);
}

void OfflineFilesModel::saveNow() { scope_.start(saveNowTask()); }

QCoro::Task<void> OfflineFilesModel::saveNowTask() {
  OfflineController* controller = deps_.controller ? deps_.controller() : nullptr;
  if (!controller) co_return;
  const UploadQueueResult result = co_await scope_(controller->syncEditsNow(true));
  // Reloads for both outcomes, as a run that ends unreachable may already have changed some rows.
  // The load isn't awaited, so the notice doesn't wait for it.
  reload();
  if (result.unreachable) {
    notice(
        QStringLiteral("Your Larkspen is not reachable right now. Your changes are safe on this device and will be "
                       "saved when it is back."));
    co_return;
  }
  notice(QStringLiteral("Saved ") + QString::number(result.uploaded) +
         (result.uploaded == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
         QStringLiteral(" to your Larkspen."));
}

void OfflineFilesModel::remove(const QString& fileId) { scope_.start(removeTask(fileId)); }

// Only a file with a pin of its own can be removed here. One kept through a folder gets a notice
// and stays as it is. The id is taken by value because the task may outlive the caller's
// reference.
QCoro::Task<void> OfflineFilesModel::removeTask(QString fileId) {
  const std::optional<OfflineEntry> row = find(fileId);
  if (!row || !deps_.store) co_return;
  const QList<OfflinePin> pins = co_await scope_(deps_.store->pins());
  const bool own = std::any_of(pins.cbegin(), pins.cend(), [&](const OfflinePin& p) { return p.targetId == fileId; });
  if (own) {
    OfflineController* controller = deps_.controller ? deps_.controller() : nullptr;
    if (controller) co_await scope_(controller->unpin(fileId));
    notice(QStringLiteral("Removed from offline — will free up space shortly"));
    reload();
    co_return;
  }
  // Looks at the direct parent only. A file in B, where B lies in the pinned folder A, gets the
  // vaguer ancestor text.
  const bool byFolder = std::any_of(pins.cbegin(), pins.cend(),
                                    [&](const OfflinePin& p) { return p.isFolder && p.targetId == row->parentId; });
  notice(byFolder ? QStringLiteral("This file is kept by a pinned folder — unpin the folder to remove it")
                  : QStringLiteral("This file may be kept by a pinned ancestor folder"));
}

void OfflineFilesModel::edit(const QString& fileId) { scope_.start(editTask(fileId)); }

QCoro::Task<void> OfflineFilesModel::editTask(QString fileId) {
  const std::optional<OfflineEntry> row = find(fileId);
  if (!row || !deps_.editHandoff) co_return;
  co_await scope_(deps_.editHandoff->edit(*row));
  // Fetched after the edit has returned, since the controller may have been replaced meanwhile.
  // The re-check then uploads the copy if it was edited, and the reload comes last to show the
  // result.
  OfflineController* controller = deps_.controller ? deps_.controller() : nullptr;
  if (controller) co_await scope_(controller->recheckEntry(fileId));
  reload();
}

void OfflineFilesModel::acknowledge(const QString& fileId) { scope_.start(acknowledgeTask(fileId)); }

QCoro::Task<void> OfflineFilesModel::acknowledgeTask(QString fileId) {
  OfflineController* controller = deps_.controller ? deps_.controller() : nullptr;
  if (controller) co_await scope_(controller->acknowledgeConflict(std::move(fileId)));
  reload();
}

}  // namespace lk
