#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/sync/sync_api_models.h"

namespace lk {

class SyncRepository;

// Which NAS folders are enrolled for sync: enabled sync folders by their file id.
struct SyncEnrollmentState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(QString errorCode MEMBER errorCode)
  Q_PROPERTY(QString errorMessage MEMBER errorMessage)
  Q_PROPERTY(QStringList enrolledFileIds READ enrolledFileIds)
public:
  bool isLoading = false;
  QString errorCode;  // empty unless the last load failed
  QString errorMessage;
  QHash<QString, SyncFolder> folders;

  QStringList enrolledFileIds() const;
  bool operator==(const SyncEnrollmentState&) const = default;
};

// Loads the enrolment map and enrols or unenrols one folder at a time. A toggle
// publishes only once the NAS answered; toggles may overlap, and each answer goes into
// the newest map, so every published map holds every toggle completed before it.
class SyncEnrollmentController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::SyncEnrollmentState state READ state NOTIFY stateChanged)
public:
  explicit SyncEnrollmentController(std::shared_ptr<SyncRepository> repository, QObject* parent = nullptr);
  ~SyncEnrollmentController() override;

  const SyncEnrollmentState& state() const { return state_; }
  Q_INVOKABLE bool isEnrolled(const QString& fileId) const { return state_.folders.contains(fileId); }
  Q_INVOKABLE void reload() { scope_.start(load()); }

  // Reads the NAS's folders and keeps the enabled ones.
  QCoro::Task<void> load();
  // Enrols the folder when the map (empty while loading or after a failed load) does
  // not hold it, else unenrols it. A failure reaches the caller and changes nothing.
  QCoro::Task<void> toggle(FileEntry folder);

signals:
  void stateChanged();

private:
  struct Done {
    QString fileId;
    std::optional<SyncFolder> folder;  // none: unenrolled
  };
  void apply(const Done& done);
  void setState(SyncEnrollmentState next);

  std::shared_ptr<SyncRepository> repository_;
  SyncEnrollmentState state_;
  QList<Done> sinceLoad_;  // toggles completed while the running load was under way
  int run_ = 0;
  TaskScope scope_;  // last
};

}  // namespace lk
