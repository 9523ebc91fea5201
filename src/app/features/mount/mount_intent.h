#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/mount/mount_state.h"

namespace lk {

class SecureStorage;

// The stored choice: the mode, and the devices that had a drive mounted when it was
// last written (at start they bring the drives back).
struct MountIntent {
  MountMode mode = MountMode::ask;
  QStringList activeDeviceIds;

  bool operator==(const MountIntent&) const = default;

  // {"mode": <name>, "activeDeviceIds": [<ids>]}, in that order.
  QByteArray toJson() const;
  // None, no JSON object, or a non-list "activeDeviceIds": (ask, []). An unknown mode
  // reads as ask, missing ids as [].
  static MountIntent fromStored(const std::optional<QString>& text);
};

class MountPreferenceStore {
public:
  virtual ~MountPreferenceStore() = default;
  virtual QCoro::Task<MountIntent> read() = 0;
  virtual QCoro::Task<void> write(MountIntent intent) = 0;
};

class SecureMountPreferenceStore final : public MountPreferenceStore {
public:
  static inline const QString kKey = QStringLiteral("mount_intent");

  explicit SecureMountPreferenceStore(SecureStorage& storage) : storage_(storage) {}

  QCoro::Task<MountIntent> read() override;
  QCoro::Task<void> write(MountIntent intent) override;

private:
  SecureStorage& storage_;
  TaskScope scope_;
};

}  // namespace lk
