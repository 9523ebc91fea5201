#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "core/network/mdns_client.h"
#include "core/network/nas_device.h"

namespace lk {

// Browses once for NAS announcements and turns every complete one into a device.
class MdnsScanner {
public:
  static constexpr const char* kServiceType = "_larkspen._tcp.local";

  explicit MdnsScanner(MdnsClientFactory factory) : factory_(std::move(factory)) {}

  // Never fails: a client that cannot start, a failed lookup or a malformed
  // announcement only shortens the list.
  QCoro::Task<QList<NasDevice>> scan();

  // TXT text split at line feeds, carriage returns, tabs, commas and semicolons;
  // "key = value" pieces, the first "=" separating, later keys replacing earlier.
  static QHash<QString, QString> parseTxt(const QString& text);

private:
  MdnsClientFactory factory_;
};

}  // namespace lk
