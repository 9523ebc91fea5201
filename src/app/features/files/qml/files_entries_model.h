#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "features/files/files_controller.h"

namespace lk {

// The rows of the files screen's list and grid: the visible entries of a
// FilesController and, while the folder has more, one loading row at the end. Follows
// the controller by id: a page appended or an entry changed keeps the rows before it
// (and the view's scroll position).
class FilesEntriesModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lk::FilesController* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { EntryRole = Qt::UserRole + 1, EntryIdRole, LoadingRowRole };

  explicit FilesEntriesModel(QObject* parent = nullptr);

  FilesController* controller() const { return controller_; }
  void setController(FilesController* controller);
  int count() const { return static_cast<int>(keys_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void controllerChanged();
  void countChanged();

private:
  void sync();
  // A page appended (or nothing but the loading row changed): rows inserted for the
  // page only. False when the rows must be compared whole.
  bool followAppended();
  void syncAll();
  void setLoadingRow(bool shown);
  // The rows that hold an entry (all but the loading row).
  qsizetype entryRows() const;

  QPointer<FilesController> controller_;
  QMetaObject::Connection connection_;
  // The rows' entries are the controller's own (visibleAt).
  QStringList keys_;  // an id per row; the loading row has none of its own
};

}  // namespace lk
