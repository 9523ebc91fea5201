/*
 * Turns a flat list of media items into day groups and into rows of tiles that index into items_.
 * The setters store the items and relayout builds everything under a model reset, while
 * appendTimeline lets extend continue from the last group and row. Groups and rows hold positions
 * rather than items, so items_ has to change together with them. runs_ remembers which date the
 * layout uses and whether the list can be appended to or patched in place.
 */
#include "features/media/gallery/date_grid_model.h"

#include <algorithm>

#include "core/utils/timer_source.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/media_days.h"

namespace lk {

DateGridModel::DateGridModel(const TimerSource* clock, QObject* parent) : QAbstractListModel(parent), clock_(clock) {}

// The groups do not depend on the width, so they stay and the rows alone are cut again. A group
// with first 5 and count 7 at 3 columns gives rows starting at 5, 8 and 11 with 3, 3 and 1 tiles.
void DateGridModel::setColumns(int columns) {
  // A step of zero would keep the row loop below from ever ending.
  columns = std::max(1, columns);
  if (columns == columns_) return;
  columns_ = columns;
  emit columnsChanged();
  beginResetModel();
  rows_.clear();
  for (Group& group : groups_) {
    for (qsizetype first = group.first; first < group.first + group.count; first += columns_)
      rows_.append({static_cast<qsizetype>(&group - groups_.data()), first,
                    static_cast<int>(std::min<qsizetype>(columns_, group.first + group.count - first))});
  }
  endResetModel();
  emit layoutDone();
}

// Read at a full layout and not for appended pages, so all labels of one layout agree on what
// today is.
void DateGridModel::readToday() {
  today_ = clock_ ? clock_->now().toLocalTime().date() : QDate();
  yesterday_ = today_.addDays(-1);
}

// Rows are sorted by their first item, so the row wanted is the one before the first row that
// starts later. With rows starting at 0, 4, 5 and 6, item 5 finds index 3 and returns 2. Without
// rows the result is -1.
int DateGridModel::rowOf(qsizetype item) const {
  const auto it = std::upper_bound(rows_.cbegin(), rows_.cend(), item,
                                   [](qsizetype value, const Row& row) { return value < row.first; });
  return static_cast<int>(it - rows_.cbegin()) - 1;
}

// Returns the old row count when no existing row grew, otherwise the index of the row that did.
// With 4 columns and a last row of 3 tiles, three more items of that day fill it to 4 and open a
// row of 2, and the old last row is returned.
qsizetype DateGridModel::extend(qsizetype from, bool runs) {
  qsizetype firstChanged = rows_.size();
  for (qsizetype i = from; i < items_.size(); ++i) {
    const QDate day = runs ? media_days::dayOf(items_[i].effectiveDate) : items_[i].file.updatedAt.toLocalTime().date();
    // Compared with the last group alone, so a day that comes back later opens a second group with
    // the same label.
    if (groups_.isEmpty() || groups_.last().day != day) {
      groups_.append({media_days::labelFor(day, today_, yesterday_), day, i, 0});
    }
    Group& group = groups_.last();
    ++group.count;
    const qsizetype groupIndex = groups_.size() - 1;
    if (!rows_.isEmpty() && rows_.last().group == groupIndex && rows_.last().count < columns_) {
      ++rows_.last().count;
      firstChanged = std::min(firstChanged, rows_.size() - 1);
    } else {
      rows_.append({groupIndex, i, 1});
    }
  }
  return firstChanged;
}

void DateGridModel::setTimeline(const QList<MediaItem>& items) {
  runs_ = true;
  items_ = items;
  relayout();
}

void DateGridModel::appendTimeline(const QList<MediaItem>& items) {
  const qsizetype old = items_.size();
  // The size test comes first because it keeps items[old - 1] in range. Only the ids at both ends
  // of the old part are compared; a caller that changed items in between has to use patchTimeline
  // or setTimeline.
  if (!runs_ || old == 0 || items.size() < old || items.front().file.id != items_.front().file.id ||
      items[old - 1].file.id != items_.last().file.id) {
    setTimeline(items);
    return;
  }
  if (items.size() == old) return;
  const qsizetype rowsBefore = rows_.size();
  // Copies of the new items only: the list shown never shares the caller's buffer for
  // long, so neither side's next append copies the whole list.
  items_.append(items.mid(old));
  const qsizetype firstChanged = extend(old, true);
  // Only the last old row can have had room for more tiles, so this range is at most that one row.
  if (firstChanged < rowsBefore)
    emit dataChanged(index(static_cast<int>(firstChanged)), index(static_cast<int>(rowsBefore - 1)));
  if (rows_.size() > rowsBefore) {
    beginInsertRows({}, static_cast<int>(rowsBefore), static_cast<int>(rows_.size() - 1));
    endInsertRows();
  }
  emit layoutDone();
}

// Groups and rows are left as they are, so the patched item must keep its day and its position.
// The loop goes on after a match because an id may occur more than once.
void DateGridModel::patchTimeline(const QList<MediaItem>& items, const QString& fileId) {
  if (!runs_ || items.size() != items_.size()) {
    setTimeline(items);
    return;
  }
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (items[i].file.id != fileId) continue;
    items_[i] = items[i];
    const QModelIndex row = index(rowOf(i));
    emit dataChanged(row, row);
  }
}

void DateGridModel::setFiles(const QList<FileEntry>& files) {
  QList<MediaItem> shown;
  shown.reserve(files.size());
  if (!clock_) return;
  for (const MediaDateGroup& group : groupMediaByDate(files, *clock_))
    for (const FileEntry& file : group.files) {
      MediaItem item;
      item.file = file;
      shown.append(std::move(item));
    }
  // Set before relayout: these items carry just a file and no effective date, so extend has to
  // group them by updatedAt.
  runs_ = false;
  items_ = std::move(shown);
  relayout();
}

void DateGridModel::relayout() {
  beginResetModel();
  // The labels that extend writes are worked out from these dates, so they must be read first.
  readToday();
  groups_.clear();
  rows_.clear();
  extend(0, runs_);
  endResetModel();
  emit layoutDone();
}

int DateGridModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariantMap DateGridModel::tileOf(const MediaItem& item, qsizetype index) {
  const QString mime = item.mimeType();
  return {{QStringLiteral("id"), item.file.id},
          {QStringLiteral("name"), item.file.name},
          {QStringLiteral("mimeType"), mime},
          {QStringLiteral("favourite"), item.file.favourite},
          {QStringLiteral("isRaw"), item.isRaw()},
          {QStringLiteral("isVideo"), item.isVideo()},
          {QStringLiteral("isAudio"), mime.startsWith(u"audio/")},
          {QStringLiteral("motionFileId"), item.motionFileId.value_or(QString())},
          {QStringLiteral("cacheRevision"), item.file.cacheRevision()},
          {QStringLiteral("index"), static_cast<int>(index)},
          {QStringLiteral("entry"), QVariant::fromValue(item.file)}};
}

QVariant DateGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
  const Row& row = rows_.at(index.row());
  switch (role) {
    case LabelRole:
      return groups_.at(row.group).label;
    case GroupRole:
      // Tells apart two runs of one day, whose labels are equal.
      return static_cast<int>(row.group);
    case FirstRole:
      return static_cast<int>(row.first);
    case TilesRole: {
      QVariantList tiles;
      tiles.reserve(row.count);
      // Maps are built from items_ at each call, so a patched item shows as soon as its row is
      // read again.
      for (qsizetype i = row.first; i < row.first + row.count; ++i) tiles.append(tileOf(items_.at(i), i));
      return tiles;
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> DateGridModel::roleNames() const {
  return {{LabelRole, "label"}, {TilesRole, "tiles"}, {GroupRole, "group"}, {FirstRole, "first"}};
}

}  // namespace lk
