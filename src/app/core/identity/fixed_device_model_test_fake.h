#pragma once

#include "core/identity/device_model_source.h"

namespace lk::test {

// A computer whose hardware model is always "Mac14,2".
class FixedDeviceModel final : public DeviceModelSource {
public:
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return QString::fromLatin1("Mac14,2"); }
};

}  // namespace lk::test
