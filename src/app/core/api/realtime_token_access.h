#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// What the event stream needs of the active NAS's sign-in: the current access
// token and the shared token renewal.
class RealtimeTokenAccess {
public:
  virtual ~RealtimeTokenAccess() = default;
  // The active token store's access token, or none.
  virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
  // Runs the single-flight renewal; true when the NAS issued new tokens.
  virtual QCoro::Task<bool> renew() = 0;
};

}  // namespace lk
