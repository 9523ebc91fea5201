#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"

namespace lk {

class NoticeQueue;
class SyncEnrollmentController;

// What the picker reads of the file browser: its loaded entries, the open folder and
// the drive's display name.
struct BrowserListing {
  QList<FileEntry> entries;
  QString currentFolderId;
  QString driveLabel;
};

// The page that enrols NAS folders for sync, one switch per folder of the folder the
// browser has open. It keeps nothing of its own: the rows come from the browser's
// listing, the switches from the enrolment map, which changes only once the NAS has
// answered a toggle. Owned by the page: a failure after it closed shows nothing.
class SelectiveSyncPicker : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // "loading", "error" or "data", by the enrolment state.
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  // {id, name, entry, encrypted, enrolled}, in the listing's order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
  struct Deps {
    std::function<BrowserListing()> listing;
    SyncEnrollmentController* enrollment = nullptr;  // outlives the page
    NoticeQueue* notices = nullptr;
  };
  static constexpr char kEncryptedTooltip[] = "Encrypted folders can't be synced to a desktop yet";

  explicit SelectiveSyncPicker(Deps deps, QObject* parent = nullptr);

  QString title() const;
  QString status() const;
  QString errorMessage() const;
  QVariantList rows() const;
  // Every folder entry of the open folder, unsorted and with hidden names.
  QList<FileEntry> folders() const;

  // Enrols or unenrols the folder of that id. An ApiException becomes a snack bar
  // while the page is shown; any other failure escapes to the guarded zone.
  Q_INVOKABLE void toggle(const QString& fileId);

public slots:
  // The browser's state changed.
  void listingChanged() { emit changed(); }

signals:
  void changed();

private:
  QCoro::Task<void> runToggle(FileEntry folder);

  Deps deps_;
  TaskScope scope_;  // last
};

}  // namespace lk
