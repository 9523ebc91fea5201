#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/files/handoff_links.h"

namespace lk {

class HttpClient;
class P2PClient;

namespace handoff_url {
// The reply's "path" when it is text that begins with "/" and not "//" (its query
// part kept); otherwise a JsonFormatError "handoff response has no usable path".
QString pathOf(const QJsonObject& reply);
// "expires_at" as an ISO 8601 date-time; none when absent, empty or unparsable. A
// value that is not text is a JsonFormatError.
std::optional<QDateTime> expiryOf(const QJsonObject& reply);
}  // namespace handoff_url

// A loopback address (127.0.0.1, localhost, ::1) with a non-empty path segment: the
// base of a P2P session.
bool isP2pSessionBase(const QString& url);

// Makes the complete hand-off URL for the route in use: a direct route's base plus
// the path, or on a P2P route the library's loopback hand-off base plus the path.
class HandoffUrlComposer {
public:
  explicit HandoffUrlComposer(std::shared_ptr<P2PClient> p2p) : p2p_(std::move(p2p)) {}

  // client: the NAS client the hand-off was asked through. Throws HandoffUnavailable.
  QCoro::Task<QString> compose(const HttpClient& client, std::optional<QDateTime> expiry, QString fileId,
                               std::optional<QString> nasId, QString path) const;

private:
  std::shared_ptr<P2PClient> p2p_;
};

// What the files repository reaches these through.
std::shared_ptr<HandoffLinks> makeHandoffLinks();

}  // namespace lk
