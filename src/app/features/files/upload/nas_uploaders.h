#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"
#include "features/files/upload/upload_gate.h"
#include "features/files/upload/uploader.h"

namespace lk {

class ConnectionManager;

// One uploader and one gate per NAS device id (nasUploaderProvider,
// nasUploadGateProvider, activeUploader). Every uploader sends through the active
// NAS's client and waits while its NAS is not the active one, or while the active
// NAS has no reachable address; the connection manager's transfer hooks see every
// body. The manager must outlive this object.
class NasUploaders : public QObject {
  Q_OBJECT
public:
  NasUploaders(ConnectionManager& manager, std::function<std::shared_ptr<HttpClient>()> dio, TimerSource& timers,
               QObject* parent = nullptr);
  ~NasUploaders() override;

  std::shared_ptr<UploadGate> gate(const QString& nasId);
  Uploader& uploader(const QString& nasId);
  // The uploader of the active NAS (the empty id while there is no profile).
  Uploader& active();

  // Whether an uploader of this NAS must wait now: it is not the active NAS, the
  // active NAS has no reachable address, or the address was published for the NAS
  // active before (between a switch and its first check the manager still shows the
  // old NAS's address, and the client would take the new NAS's token there).
  bool mustWait(const QString& nasId) const;

private:
  QString activeId() const;
  void stateChanged();
  void profileChanged();
  void announce();
  QCoro::Task<void> nextChange();

  ConnectionManager& manager_;
  std::function<std::shared_ptr<HttpClient>()> dio_;
  TimerSource& timers_;
  QHash<QString, std::shared_ptr<UploadGate>> gates_;
  QHash<QString, std::shared_ptr<Uploader>> uploaders_;
  std::shared_ptr<Pending<>> changed_ = Pending<>::create();
  // The NAS whose check published the current address.
  QString urlOwner_;
};

}  // namespace lk
