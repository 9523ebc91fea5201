#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class SecureStorage;

// Where the remembered local NAS is kept.
class LocalNasPortStore {
public:
  struct Stored {
    std::optional<QString> deviceId;
    std::optional<int> port;
  };
  virtual ~LocalNasPortStore() = default;
  virtual QCoro::Task<Stored> read() = 0;
  virtual QCoro::Task<void> write(int port, QString deviceId) = 0;
};

// The two secure-storage entries "local_nas_port" (decimal text) and
// "local_nas_device_id".
class SecureLocalNasPortStore final : public LocalNasPortStore {
public:
  static constexpr const char* kPortKey = "local_nas_port";
  static constexpr const char* kDeviceIdKey = "local_nas_device_id";

  explicit SecureLocalNasPortStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

  // A port that is not a decimal integer reads as none; the id is taken anyway.
  // Storage errors are raised.
  QCoro::Task<Stored> read() override;
  // The port first, then the id; a storage error ends the write and is raised.
  QCoro::Task<void> write(int port, QString deviceId) override;

private:
  std::shared_ptr<SecureStorage> storage_;
};

// The port and device id of a NAS service found on this computer. The port is the
// published state (portChanged); the id is kept beside it.
class LocalNasPortNotifier : public QObject {
  Q_OBJECT
public:
  // Starts restoring from the store at once.
  explicit LocalNasPortNotifier(std::shared_ptr<LocalNasPortStore> store, QObject* parent = nullptr);
  // Whoever still waits for the restore goes on and finds the notifier gone.
  ~LocalNasPortNotifier() override;

  std::optional<int> port() const { return port_; }
  std::optional<QString> deviceId() const { return deviceId_; }

  bool isRestored() const { return restored_->done(); }
  // Completes once the restore has finished (at once when it has), or when the
  // notifier is destroyed; callers hold a QPointer and check it afterwards.
  QCoro::Task<void> waitRestored();

  // Remembers a local NAS; writes the store in the background when either value
  // changed.
  void found(int port, const QString& deviceId);

signals:
  void portChanged();
  void restoreFinished();

private:
  QCoro::Task<void> restore();

  std::shared_ptr<LocalNasPortStore> store_;
  std::optional<int> port_;
  std::optional<QString> deviceId_;
  std::shared_ptr<Pending<>> restored_ = Pending<>::create();
  TaskScope scope_;
};

}  // namespace lk
