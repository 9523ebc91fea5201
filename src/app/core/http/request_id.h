#pragma once

#include <QByteArray>

namespace lk {

// The request id header name and a fresh id: 16 random bytes as lower-case hex in
// 8-4-4-4-12 groups (36 characters, no version bits).
inline constexpr const char* kRequestIdHeader = "X-Request-ID";
QByteArray newRequestId();

}  // namespace lk
