#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_models.h"
#include "features/offline/offline_screen_deps.h"
#include "features/open/open_target.h"

namespace lk {

class OfflineController;

// The offline files screen: the signed-in user's cached files with their saving
// state, the unsaved banners, and save now, open, edit, acknowledge and remove.
class OfflineFilesModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(qint64 usedBytes READ usedBytes NOTIFY changed)
  Q_PROPERTY(int unsavedCount READ unsavedCount NOTIFY changed)
  // Empty unless a rescue outcome has a failure reason and edits are unsaved.
  Q_PROPERTY(QString rescueText READ rescueText NOTIFY changed)
  Q_PROPERTY(QString uninstallWarning READ uninstallWarning NOTIFY changed)

public:
  // The viewer route of a kind for a file id.
  using PushViewer = std::function<void(OpenKind kind, const QString& fileId)>;

  OfflineFilesModel(OfflineScreenDeps deps, PushViewer pushViewer, QObject* parent = nullptr);
  ~OfflineFilesModel() override;

  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  int count() const { return int(rows_.size()); }
  int revision() const { return revision_; }
  qint64 usedBytes() const;
  int unsavedCount() const { return unsavedCount_; }
  QString rescueText() const;
  QString uninstallWarning() const;
  const QList<OfflineEntry>& rows() const { return rows_; }

  // fileId, name, sizeText, chip, chipTone, canEdit, conflicted, conflictNote.
  Q_INVOKABLE QVariantMap row(int index, int revision = 0) const;
  Q_INVOKABLE void reload();
  Q_INVOKABLE void saveNow();
  Q_INVOKABLE void open(const QString& fileId);
  Q_INVOKABLE void edit(const QString& fileId);
  Q_INVOKABLE void remove(const QString& fileId);
  Q_INVOKABLE void acknowledge(const QString& fileId);

  // The file record a row opens as.
  static FileEntry fileRecordOf(const OfflineEntry& row);
  static QString unsavedUninstallWarning(int count);

  QCoro::Task<void> load();
  QCoro::Task<void> saveNowTask();
  QCoro::Task<void> removeTask(QString fileId);
  QCoro::Task<void> editTask(QString fileId);
  QCoro::Task<void> acknowledgeTask(QString fileId);

signals:
  void changed();

private:
  void follow();
  void readWatched();
  std::optional<OfflineEntry> find(const QString& fileId) const;
  void notice(const QString& text);

  OfflineScreenDeps deps_;
  PushViewer pushViewer_;
  bool loading_ = true;
  bool failed_ = false;
  int revision_ = 0;
  int run_ = 0;
  QList<OfflineEntry> rows_;
  QSet<QString> editable_;
  int unsavedCount_ = 0;
  std::optional<RescueOutcome> rescue_;
  QPointer<OfflineController> followed_;
  QMetaObject::Connection following_;
  TaskScope scope_;
};

}  // namespace lk
