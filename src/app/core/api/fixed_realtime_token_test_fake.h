#pragma once

#include <QString>

#include <optional>
#include <utility>

#include "core/api/realtime_token_access.h"

namespace lk::test {

// An event stream's token that never changes and never renews.
class FixedRealtimeToken final : public RealtimeTokenAccess {
public:
  explicit FixedRealtimeToken(QString token) : token_(std::move(token)) {}
  QCoro::Task<std::optional<QString>> accessToken() override {
    // A copy: GCC 12 moves from a member named in co_return.
    std::optional<QString> copy = token_;
    co_return copy;
  }
  QCoro::Task<bool> renew() override { co_return false; }

private:
  QString token_;
};

}  // namespace lk::test
