#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

class HttpClient;
class P2PClient;

// A link that works without the application's session, for another program or the
// browser.
struct HandoffUrl {
  QString url;
  bool operator==(const HandoffUrl&) const = default;
};

// No usable hand-off link can be made on the route in use.
class HandoffUnavailable : public std::exception {
public:
  const char* what() const noexcept override { return "HandoffUnavailable"; }
};

// Reads a hand-off reply and composes the link for the route in use (the graph gives
// the one of features/open).
class HandoffLinks {
public:
  virtual ~HandoffLinks() = default;
  // The reply's path; throws JsonFormatError when it is not usable.
  virtual QString pathOf(const QJsonObject& reply) const = 0;
  // `expires_at`, none when absent or unparsable; throws JsonFormatError when it is
  // present but not text.
  virtual std::optional<QDateTime> expiryOf(const QJsonObject& reply) const = 0;
  // The complete URL; throws HandoffUnavailable.
  virtual QCoro::Task<QString> compose(std::shared_ptr<P2PClient> p2p, std::shared_ptr<HttpClient> client,
                                       std::optional<QDateTime> expiry, QString fileId, std::optional<QString> nasId,
                                       QString path) = 0;
};

}  // namespace lk
