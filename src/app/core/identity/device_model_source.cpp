/*
 * Asks the host for the device model over a method channel; a failed call, a null or a value that
 * cannot become text gives none.
 */
#include "core/identity/device_model_source.h"

#include "core/channels/method_channel.h"

namespace lk {

QCoro::Task<std::optional<QString>> DesktopOpenDeviceModel::deviceModel() {
  const ChannelResult result = co_await channel_.invokeMethod(QString::fromLatin1("deviceModel"));
  if (!result.isSuccess() || result.value.isNull() || !result.value.canConvert<QString>()) co_return std::nullopt;
  co_return result.value.toString();
}

}  // namespace lk
