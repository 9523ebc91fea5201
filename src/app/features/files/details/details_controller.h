#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"

namespace lk {

class DeviceSaver;
class FilesRepository;

// The details panel of one entry: its versions (loaded once, and again after each
// restore), restore and download. A fresh controller per entry.
class DetailsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool versionsLoading READ versionsLoading NOTIFY versionsChanged)
  // [{ number, line }]: "v3 · 1.2 MB · 2024-03-05". Empty when none or not loaded.
  Q_PROPERTY(QVariantList versions READ versionsForQml NOTIFY versionsChanged)
  Q_PROPERTY(QString sizeText READ sizeText CONSTANT)
  Q_PROPERTY(QString typeText READ typeText CONSTANT)
  Q_PROPERTY(QString modifiedText READ modifiedText CONSTANT)

public:
  struct Deps {
    std::shared_ptr<FilesRepository> repository;
    // The browser's reload of the current folder.
    std::function<QCoro::Task<void>()> refreshFolder;
    // The NAS being browsed (none: the active one).
    std::function<std::optional<QString>()> browseNasId;
    DeviceSaver* saver = nullptr;
  };

  DetailsController(FileEntry entry, Deps deps, QObject* parent = nullptr);

  const FileEntry& entry() const { return entry_; }
  bool versionsLoading() const { return loading_; }
  const QList<FileVersion>& versions() const { return versions_; }
  QVariantList versionsForQml() const;
  int versionLoads() const { return loads_; }

  QString sizeText() const;
  QString typeText() const;
  QString modifiedText() const;
  static QString versionLine(const FileVersion& version);

  // Restores, reloads the folder, then the versions. A failure changes nothing here
  // and goes to the handler of uncaught errors.
  Q_INVOKABLE void restore(qint64 versionNumber);
  // Saves the entry to this device from the NAS being browsed.
  Q_INVOKABLE void download();

signals:
  void versionsChanged();

private:
  QCoro::Task<void> loadVersions();
  QCoro::Task<void> restoreThenReload(qint64 versionNumber);

  FileEntry entry_;
  Deps deps_;
  bool loading_ = true;
  QList<FileVersion> versions_;
  int loads_ = 0;
  int run_ = 0;
  TaskScope scope_;
};

}  // namespace lk
