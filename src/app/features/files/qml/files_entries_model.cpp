/*
 * Mirrors a FilesController's visible entries as list rows, keeping one key per row and reading
 * the entries themselves from the controller on demand. Each stateChanged runs sync, which first
 * tries to insert just the new page's rows and otherwise compares all keys and keeps the common
 * start. keys_ is what the views have been told, so it changes only between a begin and its end
 * call, and countChanged follows once the rows are settled.
 */
#include "features/files/qml/files_entries_model.h"

namespace lk {

namespace {

// entryRows recognises the loading row by this value in last place, so no entry id may equal it.
const QString kLoadingKey = QStringLiteral("\x01loading");

}  // namespace

FilesEntriesModel::FilesEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

void FilesEntriesModel::setController(FilesController* controller) {
  if (controller_ == controller) return;
  if (connection_) disconnect(connection_);
  controller_ = controller;
  if (controller_) connection_ = connect(controller_, &FilesController::stateChanged, this, &FilesEntriesModel::sync);
  syncAll();
  emit controllerChanged();
}

int FilesEntriesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant FilesEntriesModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= count()) return {};
  // While syncAll removes rows, keys_ can still be longer than the controller's list; a row with
  // no entry behind it then gives empty values.
  const bool loading = row >= entryRows();
  // Read from the controller: a second copy of a large folder's entries is not kept.
  const FileEntry* entry =
      !loading && controller_ && row < controller_->visibleCount() ? &controller_->visibleAt(row) : nullptr;
  switch (role) {
    case EntryRole:
      return entry ? QVariant::fromValue(*entry) : QVariant();
    case EntryIdRole:
      return entry ? entry->id : QString();
    case LoadingRowRole:
      return loading;
    default:
      return {};
  }
}

qsizetype FilesEntriesModel::entryRows() const {
  return !keys_.isEmpty() && keys_.last() == kLoadingKey ? keys_.size() - 1 : keys_.size();
}

QHash<int, QByteArray> FilesEntriesModel::roleNames() const {
  return {{EntryRole, "entry"}, {EntryIdRole, "entryId"}, {LoadingRowRole, "loadingRow"}};
}

void FilesEntriesModel::sync() {
  if (!followAppended()) syncAll();
}

bool FilesEntriesModel::followAppended() {
  if (!controller_) return false;
  const FilesController::VisibleChange& change = controller_->visibleChange();
  const qsizetype visible = controller_->visibleCount();
  const qsizetype shown = entryRows();
  if (change.kind == FilesController::VisibleChange::replaced) return false;
  if (change.kind == FilesController::VisibleChange::none && visible != shown) return false;
  // With 50 rows shown, a page of 50 gives from 50 and visible 100, so rows 50 to 99 are inserted.
  // Another from means the rows here do not match the list that was appended to.
  if (change.kind == FilesController::VisibleChange::appended && (change.from != shown || visible < shown))
    return false;
  const int oldCount = count();
  if (visible > shown) {
    beginInsertRows({}, static_cast<int>(shown), static_cast<int>(visible - 1));
    // Before the loading row, when there is one.
    for (qsizetype i = shown; i < visible; ++i) keys_.insert(i, controller_->visibleAt(i).id);
    endInsertRows();
  }
  // Comes after the insert, because setLoadingRow places its row at entryRows(), which must
  // already count the new page.
  setLoadingRow(controller_->state().folderHasMore);
  if (count() != oldCount) emit countChanged();
  return true;
}

void FilesEntriesModel::setLoadingRow(bool shown) {
  const bool has = keys_.size() > entryRows();
  if (shown == has) return;
  const int row = static_cast<int>(entryRows());
  if (shown) {
    beginInsertRows({}, row, row);
    keys_.append(kLoadingKey);
    endInsertRows();
  } else {
    beginRemoveRows({}, row, row);
    keys_.removeLast();
    endRemoveRows();
  }
}

void FilesEntriesModel::syncAll() {
  const qsizetype visible = controller_ ? controller_->visibleCount() : 0;
  QStringList keys;
  keys.reserve(visible + 1);
  for (qsizetype i = 0; i < visible; ++i) keys << controller_->visibleAt(i).id;
  if (controller_ && controller_->state().folderHasMore) keys << kLoadingKey;

  // The rows both lists start with stay; the rest is replaced.
  qsizetype same = 0;
  while (same < keys.size() && same < keys_.size() && keys.at(same) == keys_.at(same)) ++same;
  // Going from 50 to 100 entries, both with a loading row, same is 50: row 50 (the loading row) is
  // removed, then rows 50 to 100 are inserted.
  const int oldCount = count();
  if (same < keys_.size()) {
    beginRemoveRows({}, static_cast<int>(same), static_cast<int>(keys_.size() - 1));
    keys_.resize(same);
    endRemoveRows();
  }
  // Kept rows may hold a renamed or changed entry.
  const qsizetype keptEntries = std::min(same, visible);
  // same may count the loading row too, hence the cap at visible.
  if (keptEntries > 0) emit dataChanged(index(0), index(static_cast<int>(keptEntries - 1)));
  if (same < keys.size()) {
    beginInsertRows({}, static_cast<int>(same), static_cast<int>(keys.size() - 1));
    // The first same keys are equal in both lists, so taking the whole new list changes only the
    // announced rows.
    keys_ = std::move(keys);
    endInsertRows();
  }
  if (count() != oldCount) emit countChanged();
}

}  // namespace lk
