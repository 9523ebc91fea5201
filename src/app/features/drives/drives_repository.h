#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/drives/storage_drive.h"

namespace lk {

class HttpClient;

// The NAS settings' drive list: GET /api/v1/drives on the active NAS, or with a NAS
// id over that NAS's existing data-plane session (none: RUNTIME_NOT_CONNECTED, and
// nothing is sent). Failures are ApiException; a malformed reply JsonFormatError.
class DrivesRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  using SessionLookup = std::function<std::shared_ptr<HttpClient>(const QString& nasId)>;

  DrivesRepository(ClientProvider active, SessionLookup sessions)
      : active_(std::move(active)), sessions_(std::move(sessions)) {}
  virtual ~DrivesRepository() = default;

  virtual QCoro::Task<QList<StorageDrive>> getDrives(std::optional<QString> nasId = std::nullopt);

private:
  ClientProvider active_;
  SessionLookup sessions_;
};

}  // namespace lk
