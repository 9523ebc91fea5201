/*
 * Classifies and cuts dotted IPv4 text by its parts or leading characters, without validating the
 * whole address.
 */
#include "core/network/ipv4_address.h"

namespace lk {

bool isPrivateIPv4(const QString& address) {
  const QStringList parts = address.split(u'.');
  if (parts.size() != 4) return false;
  bool okA = false, okB = false;
  const int a = parts[0].toInt(&okA);
  const int b = parts[1].toInt(&okB);
  if (!okA || !okB) return false;
  return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

bool isLoopbackOrLinkLocalIPv4(const QString& address) {
  return address.startsWith(QLatin1String("127.")) || address.startsWith(QLatin1String("169.254."));
}

QString networkPrefixOf(const QString& address) {
  const QStringList parts = address.split(u'.');
  if (parts.size() != 4) return {};
  return parts.mid(0, 3).join(u'.');
}

}  // namespace lk
