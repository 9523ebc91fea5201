#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

class MethodChannel;

// The computer's hardware model as the host reports it.
class DeviceModelSource {
public:
  virtual ~DeviceModelSource() = default;
  // None when the host has no answer (no plug-in, a platform error).
  virtual QCoro::Task<std::optional<QString>> deviceModel() = 0;
};

// Asks the host's "open with" plug-in: method "deviceModel" on
// io.larkspen/desktop_open. The channel must outlive this object.
class DesktopOpenDeviceModel final : public DeviceModelSource {
public:
  explicit DesktopOpenDeviceModel(MethodChannel& channel) : channel_(channel) {}
  QCoro::Task<std::optional<QString>> deviceModel() override;

private:
  MethodChannel& channel_;
};

}  // namespace lk
