#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "features/phone_backup/backup_records.h"

namespace lk {

class HttpClient;
struct HttpRequest;
struct HttpResponse;

// The NAS's backup API under /api/v1/phone-backups, on the client of the NAS that was
// active when the repository was made (a call keeps that client until it ends). Holds
// no state. A failed exchange is ApiException (no client: RUNTIME_NOT_CONNECTED); an
// answer of the wrong shape is JsonFormatError; nothing is retried. Backup ids and
// item keys go into paths as one percent-encoded segment each; an id that cannot be
// one segment ("", ".", "..") is refused before any request.
class PhoneBackupRepository {
public:
  explicit PhoneBackupRepository(std::weak_ptr<HttpClient> client);
  virtual ~PhoneBackupRepository() = default;

  // The client it was made with (expired once the graph dropped it).
  const std::weak_ptr<HttpClient>& client() const { return client_; }

  virtual QCoro::Task<QList<PhoneBackup>> list();
  virtual QCoro::Task<PhoneBackup> get(QString id);
  // One POST per source, in order, each awaited; the first failure ends it (records
  // made before it stay on the NAS).
  virtual QCoro::Task<QList<PhoneBackup>> create(BackupDraft draft, QString phoneName);
  virtual QCoro::Task<PhoneBackup> patch(QString id, PhoneBackupPatch options);
  virtual QCoro::Task<void> remove(QString id);
  // state: the record's state text ("running", "waiting_wifi", …).
  virtual QCoro::Task<void> setState(QString id, QString state);
  virtual QCoro::Task<CheckResult> check(QString id, QList<CheckItem> items);
  virtual QCoro::Task<void> record(QString id, QList<RecordItem> items);
  virtual QCoro::Task<void> answer(QString id, QStringList backUpAgain, QStringList leaveOut);
  virtual QCoro::Task<QList<LeftOutItem>> leftOut(QString id);
  virtual QCoro::Task<void> putBack(QString id, QString itemKey);
  virtual QCoro::Task<DestinationInfo> destinationInfo(QString folderId);
  // The drive's private backup area (made when missing), as a file entry.
  virtual QCoro::Task<FileEntry> ensurePrivateArea(QString driveId);

private:
  std::shared_ptr<HttpClient> liveClient() const;
  QCoro::Task<HttpResponse> send(HttpRequest request);
  QCoro::Task<QJsonObject> fetchObject(HttpRequest request);

  std::weak_ptr<HttpClient> client_;
};

}  // namespace lk
