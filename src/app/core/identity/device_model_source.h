#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// The computer's hardware model as the host reports it (the desktop-open client).
class DeviceModelSource {
public:
  virtual ~DeviceModelSource() = default;
  // None when the host has no answer (no plug-in, a platform error).
  virtual QCoro::Task<std::optional<QString>> deviceModel() = 0;
};

}  // namespace lk
