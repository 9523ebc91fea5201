#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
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
  // Share shows only where the folder allows sharing and the user is no guest (a role
  // not known yet is not "guest").
  Q_PROPERTY(bool folderAllowsSharing READ folderAllowsSharing CONSTANT)
  Q_PROPERTY(QString role READ role CONSTANT)
  // The "Shares" section: only with a shares loader; the names shared with.
  Q_PROPERTY(bool hasShares READ hasShares CONSTANT)
  Q_PROPERTY(bool sharesLoading READ sharesLoading NOTIFY sharesChanged)
  Q_PROPERTY(QStringList shares READ shares NOTIFY sharesChanged)

public:
  struct Deps {
    std::shared_ptr<FilesRepository> repository;
    // The browser's reload of the current folder.
    std::function<QCoro::Task<void>()> refreshFolder;
    // The NAS being browsed (none: the active one).
    std::function<std::optional<QString>()> browseNasId;
    DeviceSaver* saver = nullptr;
    // The browser's open of a folder.
    std::function<QCoro::Task<void>(QString folderId)> openFolder;
    // The file-opening subsystem's open of a file (with the NAS browsed).
    std::function<void(const FileEntry& entry, std::optional<QString> nasId)> openFile;
    // The sharing dialog of the entry.
    std::function<void(const FileEntry& entry)> share;
    // The user's role on the active NAS, "" while unknown; none: unknown.
    std::function<QString()> currentRole;
    // The current folder's capabilities allow sharing; none: they do.
    std::function<bool()> folderAllowsSharing;
    // The names the entry is shared with; none: no "Shares" section.
    std::function<QCoro::Task<QStringList>(QString entryId)> sharesLoader;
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
  bool folderAllowsSharing() const { return allowsSharing_; }
  const QString& role() const { return role_; }
  bool hasShares() const { return static_cast<bool>(deps_.sharesLoader); }
  bool sharesLoading() const { return sharesLoading_; }
  const QStringList& shares() const { return shares_; }

  // Restores, reloads the folder, then the versions. A failure changes nothing here
  // and goes to the handler of uncaught errors.
  Q_INVOKABLE void restore(qint64 versionNumber);
  // Saves the entry to this device from the NAS being browsed.
  Q_INVOKABLE void download();
  // A folder opens in the browser (the panel then closes); a file goes to the opener.
  Q_INVOKABLE void open();
  Q_INVOKABLE void share();

signals:
  void versionsChanged();
  void sharesChanged();

private:
  QCoro::Task<void> loadVersions();
  QCoro::Task<void> restoreThenReload(qint64 versionNumber);
  QCoro::Task<void> loadShares();

  FileEntry entry_;
  Deps deps_;
  bool loading_ = true;
  QList<FileVersion> versions_;
  int loads_ = 0;
  int run_ = 0;
  bool allowsSharing_ = true;
  QString role_;
  bool sharesLoading_ = false;
  QStringList shares_;
  TaskScope scope_;
};

}  // namespace lk
