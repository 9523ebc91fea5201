#include "features/files/qml/files_entries_model.h"

namespace lk {

namespace {

const QString kLoadingKey = QStringLiteral("\x01loading");

}  // namespace

FilesEntriesModel::FilesEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

void FilesEntriesModel::setController(FilesController* controller) {
  if (controller_ == controller) return;
  if (connection_) disconnect(connection_);
  controller_ = controller;
  if (controller_) connection_ = connect(controller_, &FilesController::stateChanged, this, &FilesEntriesModel::sync);
  sync();
  emit controllerChanged();
}

int FilesEntriesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant FilesEntriesModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= count()) return {};
  const bool loading = row >= entries_.size();
  switch (role) {
    case EntryRole:
      return loading ? QVariant() : QVariant::fromValue(entries_.at(row));
    case EntryIdRole:
      return loading ? QString() : entries_.at(row).id;
    case LoadingRowRole:
      return loading;
    default:
      return {};
  }
}

QHash<int, QByteArray> FilesEntriesModel::roleNames() const {
  return {{EntryRole, "entry"}, {EntryIdRole, "entryId"}, {LoadingRowRole, "loadingRow"}};
}

void FilesEntriesModel::sync() {
  QList<FileEntry> next = controller_ ? controller_->visibleEntries() : QList<FileEntry>();
  QStringList keys;
  keys.reserve(next.size() + 1);
  for (const FileEntry& entry : next) keys << entry.id;
  if (controller_ && controller_->state().folderHasMore) keys << kLoadingKey;

  // The rows both lists start with stay; the rest is replaced.
  qsizetype same = 0;
  while (same < keys.size() && same < keys_.size() && keys.at(same) == keys_.at(same)) ++same;
  const int oldCount = count();
  if (same < keys_.size()) {
    beginRemoveRows({}, static_cast<int>(same), static_cast<int>(keys_.size() - 1));
    keys_.resize(same);
    entries_.resize(std::min(same, entries_.size()));
    endRemoveRows();
  }
  entries_ = next.mid(0, std::min(same, next.size()));
  if (same > 0) {
    // Kept rows may hold a renamed or changed entry.
    const qsizetype keptEntries = std::min(same, next.size());
    if (keptEntries > 0) emit dataChanged(index(0), index(static_cast<int>(keptEntries - 1)));
  }
  if (same < keys.size()) {
    beginInsertRows({}, static_cast<int>(same), static_cast<int>(keys.size() - 1));
    keys_ = keys;
    entries_ = std::move(next);
    endInsertRows();
  } else {
    entries_ = std::move(next);
  }
  if (count() != oldCount) emit countChanged();
}

}  // namespace lk
