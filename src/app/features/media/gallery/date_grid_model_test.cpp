/*
 * Checks the layout of DateGridModel by comparing group labels and row extents, and its updates by
 * counting model signals. Lists are built from day and count pairs, with a fixed clock and a UTC
 * zone guard so that labels and day borders do not depend on the machine. The tests cover separate
 * runs of a day, paging against a single layout, patching one item and the regrouping of tab
 * files.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "features/media/gallery/date_grid_model.h"
#include "support/virtual_timer_source.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// Makes 20 May 2025 "Today" and 19 May "Yesterday" in the expected labels.
const QDateTime kNow(QDate(2025, 5, 20), QTime(12, 0), Qt::UTC);

MediaItem itemOn(int index, const QDate& day) {
  MediaItem item;
  item.file.id = QStringLiteral("i%1").arg(index);
  item.file.name = item.file.id + QStringLiteral(".jpg");
  item.file.mimeType = QStringLiteral("image/jpeg");
  item.file.updatedAt = QDateTime(day, QTime(10, 0), Qt::UTC);
  // Both dates come from the same instant, so an item falls on the same day in a timeline and in a
  // tab.
  item.effectiveDate = *CardTime::tryParse(item.file.updatedAt.toString(Qt::ISODate));
  return item;
}

// Days of a timeline as the NAS sends them: runs, one day coming back later.
QList<MediaItem> timeline(const QList<std::pair<QDate, int>>& runs) {
  QList<MediaItem> items;
  // The index runs on across the runs, so ids are unique and match the position: i0, i1 and so on.
  for (const auto& [day, count] : runs)
    for (int i = 0; i < count; ++i) items.append(itemOn(static_cast<int>(items.size()), day));
  return items;
}

struct Shape {
  QStringList labels;
  QList<std::pair<qsizetype, int>> rows;  // first item, tiles
  bool operator==(const Shape&) const = default;
};

Shape shapeOf(const DateGridModel& model) {
  Shape shape;
  for (const auto& group : model.groups()) shape.labels.append(group.label);
  for (const auto& row : model.layoutRows()) shape.rows.append({row.first, row.count});
  return shape;
}

TEST(DateGridModelTest, RowsHoldOneDayEachAndRunsOfADayStaySeparate) {
  const test::ZoneGuard zone("UTC");
  const test::VirtualTimerSource clock(kNow);
  DateGridModel model(&clock);
  model.setColumns(4);
  const QDate mar2(2024, 3, 2);
  const QDate mar1(2024, 3, 1);
  model.setTimeline(timeline({{mar2, 5}, {mar1, 1}, {mar2, 4}}));
  // Five items at 4 columns need rows of 4 and 1. The single item of 1 March does not join the
  // short row before it, and the last four fill a row of their own.
  const Shape expected{{"2 March 2024", "1 March 2024", "2 March 2024"}, {{0, 4}, {4, 1}, {5, 1}, {6, 4}}};
  EXPECT_EQ(shapeOf(model), expected);
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.data(model.index(3), DateGridModel::LabelRole).toString(), QStringLiteral("2 March 2024"));
  const QVariantList tiles = model.data(model.index(1), DateGridModel::TilesRole).toList();
  ASSERT_EQ(tiles.size(), 1);
  // The tile reports its position in the whole list, 4, not its place in the row, which is 0.
  EXPECT_EQ(tiles[0].toMap().value("index").toInt(), 4);

  model.setColumns(6);
  // Five items now fit in one row of 6, while the day borders still cut the rows at 5 and 6.
  EXPECT_EQ(shapeOf(model).rows, (QList<std::pair<qsizetype, int>>{{0, 5}, {5, 1}, {6, 4}}));
}

// However the pages split the list, laying it out page by page ends as one layout of
// the whole list, and each page inserts only rows after the old ones.
TEST(DateGridModelTest, PagesLaidOutOneByOneMatchTheWholeList) {
  const test::ZoneGuard zone("UTC");
  const test::VirtualTimerSource clock(kNow);
  const QList<MediaItem> all =
      timeline({{QDate(2025, 5, 20), 7}, {QDate(2025, 5, 19), 3}, {QDate(2024, 3, 2), 13}, {QDate(2024, 3, 1), 1}});
  DateGridModel whole(&clock);
  whole.setColumns(6);
  whole.setTimeline(all);
  EXPECT_EQ(shapeOf(whole).labels, (QStringList{"Today", "Yesterday", "2 March 2024", "1 March 2024"}));
  // The sizes split the 24 items at different places: inside a row, after the full row of 6, after
  // the first day at 7, after the second at 10, and not at all.
  for (const int page : {1, 4, 6, 7, 10, 24}) {
    SCOPED_TRACE(page);
    DateGridModel paged(&clock);
    paged.setColumns(6);
    QSignalSpy resets(&paged, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&paged, &QAbstractItemModel::rowsInserted);
    int rowsBefore = 0;
    bool onlyAppends = true;
    // rowsBefore is captured by reference and refreshed before each append, so an insertion
    // anywhere but at the old end turns the flag false.
    QObject::connect(&paged, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int) { onlyAppends = onlyAppends && first == rowsBefore; });
    // Running one page past the end brings in a short last page: with pages of 10 the ends are 10,
    // 20 and 30, the last cut to 24.
    for (qsizetype end = page; end < all.size() + page; end += page) {
      rowsBefore = paged.rowCount();
      paged.appendTimeline(all.mid(0, std::min(end, all.size())));
    }
    EXPECT_EQ(shapeOf(paged), shapeOf(whole));
    // The model starts empty, so the first append goes through setTimeline and the later ones must
    // not.
    EXPECT_EQ(resets.count(), 1);  // only the first page
    EXPECT_TRUE(onlyAppends);
  }
}

TEST(DateGridModelTest, AChangedHeartRedrawsItsRowAndANewListStartsOver) {
  const test::ZoneGuard zone("UTC");
  const test::VirtualTimerSource clock(kNow);
  DateGridModel model(&clock);
  model.setColumns(3);
  QList<MediaItem> items = timeline({{QDate(2024, 3, 2), 7}});
  model.setTimeline(items);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  items[4].file = items[4].file.copyWith({.favourite = true});
  model.patchTimeline(items, items[4].file.id);
  ASSERT_EQ(changed.count(), 1);
  // At 3 columns the rows start at 0, 3 and 6, so item 4 is in row 1 as its second tile.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
  EXPECT_TRUE(model.data(model.index(1), DateGridModel::TilesRole).toList()[1].toMap().value("favourite").toBool());
  EXPECT_EQ(resets.count(), 0);

  // One item is left, i1, while the list held starts with i0 and is longer, so the append turns
  // into a new layout.
  model.appendTimeline(timeline({{QDate(2024, 3, 1), 2}}).mid(1));  // another first item
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.itemCount(), 1);
}

TEST(DateGridModelTest, TabFilesGroupByDayNewestFirst) {
  const test::ZoneGuard zone("UTC");
  const test::VirtualTimerSource clock(kNow);
  DateGridModel model(&clock);
  model.setColumns(4);
  QList<FileEntry> files;
  for (const QDate& day : {QDate(2024, 3, 3), QDate(2024, 3, 1), QDate(2024, 3, 3)})
    files.append(itemOn(static_cast<int>(files.size()), day).file);
  model.setFiles(files);
  EXPECT_EQ(shapeOf(model), (Shape{{"3 March 2024", "1 March 2024"}, {{0, 2}, {2, 1}}}));
  // The first and third files share a day, so i2 moves up behind i0 and i1 comes last.
  EXPECT_EQ(model.items()[1].file.id, QStringLiteral("i2"));
}

}  // namespace
}  // namespace lk
