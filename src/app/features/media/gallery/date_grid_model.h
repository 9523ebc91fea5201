#pragma once

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "core/files/file_entry.h"
#include "features/media/media_models.h"

namespace lk {

class TimerSource;

// A dated grid laid out as rows of tiles for one lazy list view: every row holds up to
// `columns` tiles of one day group and carries that group's label as its section, so
// the view pins the day headers itself. Rows never span two groups.
//
// The timeline's runs are laid out as pages arrive: an appended page touches only the
// last group's rows, so paging costs the same however long the list is. The media
// tabs' grouping (all files of a day, newest day first) is laid out anew each time.
class DateGridModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY layoutDone)
public:
  enum Role { LabelRole = Qt::UserRole + 1, TilesRole, GroupRole, FirstRole };

  struct Group {
    QString label;
    QDate day;
    qsizetype first = 0;
    qsizetype count = 0;
  };
  struct Row {
    qsizetype group = 0;
    qsizetype first = 0;
    int count = 0;
  };

  // The clock says what "Today" is; one must be set before items are.
  explicit DateGridModel(const TimerSource* clock = nullptr, QObject* parent = nullptr);
  void setClock(const TimerSource* clock) { clock_ = clock; }

  int columns() const { return columns_; }
  void setColumns(int columns);
  int itemCount() const { return static_cast<int>(items_.size()); }

  // The timeline: runs of one local day of the effective date, in the order given.
  void setTimeline(const QList<MediaItem>& items);
  // The same list with a page appended: laid out from where it ended (anything else
  // starts over).
  void appendTimeline(const QList<MediaItem>& items);
  // The same list with the items of one id changed (a heart): their rows redraw.
  void patchTimeline(const QList<MediaItem>& items, const QString& fileId);
  // A media tab: one group per local day of updated_at, newest day first.
  void setFiles(const QList<FileEntry>& files);

  const QList<Group>& groups() const { return groups_; }
  const QList<Row>& layoutRows() const { return rows_; }
  // The items in display order (a tab's files regrouped).
  const QList<MediaItem>& items() const { return items_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // What a tile shows of an item; `index` is its display position.
  static QVariantMap tileOf(const MediaItem& item, qsizetype index);

signals:
  void columnsChanged();
  void layoutDone();

private:
  void relayout();
  // Adds the items from `from` on to the groups and rows; rows from the returned one
  // on are new or changed.
  qsizetype extend(qsizetype from, bool runs);
  void readToday();
  int rowOf(qsizetype item) const;

  const TimerSource* clock_ = nullptr;
  int columns_ = 6;
  bool runs_ = true;
  QDate today_;
  QDate yesterday_;
  QList<MediaItem> items_;
  QList<Group> groups_;
  QList<Row> rows_;
};

}  // namespace lk
