#pragma once

#include "core/channels/desktop_open_api.h"
#include "core/identity/device_model_source.h"
#include "core/utils/task_scope.h"

namespace lk {

class MethodChannel;

// The application side of the host's "open with" plug-in on io.larkspen/desktop_open.
// Stateless; one instance serves the openers and the install identity. The channel
// must outlive it.
class DesktopOpen final : public DesktopOpenApi, public DeviceModelSource {
public:
  static constexpr const char* kChannelName = "io.larkspen/desktop_open";

  explicit DesktopOpen(MethodChannel& channel) : channel_(channel) {}

  QCoro::Task<QList<DesktopApp>> listApps(QString mime, bool byLink) override;
  QCoro::Task<bool> openWith(QString appId, QString mime, QString url) override;
  QCoro::Task<bool> openWithDefault(QString mime, QString url) override;
  QCoro::Task<std::optional<QString>> defaultApp(QString mime) override;
  QCoro::Task<std::optional<QString>> defaultAppId(QString mime) override;
  QCoro::Task<bool> defaultAppRefusesWebLinks(QString mime) override;
  // Also the install identity's source of the hardware model.
  QCoro::Task<std::optional<QString>> deviceModel() override;
  QCoro::Task<void> composeEmail(QVariantMap arguments) override;

private:
  QCoro::Task<bool> askBool(QString method, QVariant arguments);
  QCoro::Task<std::optional<QString>> askText(QString method, QVariant arguments);

  MethodChannel& channel_;
  TaskScope scope_;
};

}  // namespace lk
