#pragma once

#include <QtGlobal>

namespace lk {

// The user's offline choices: the cache's byte budget and the largest edit that
// goes up automatically over a link that is neither Wi-Fi nor Ethernet.
struct OfflineSettings {
  static constexpr qint64 kDefaultBudgetBytes = qint64(5) * 1024 * 1024 * 1024;
  static constexpr qint64 kDefaultMeteredUploadLimitBytes = qint64(25) * 1024 * 1024;

  qint64 budgetBytes = kDefaultBudgetBytes;
  qint64 meteredUploadLimitBytes = kDefaultMeteredUploadLimitBytes;

  bool operator==(const OfflineSettings&) const = default;
};

}  // namespace lk
