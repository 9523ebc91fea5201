/*
 * Turns outside text into base URLs by accepting known forms and refusing the rest. The public
 * builders split off a scheme or port where their format has one, then pass the host through
 * urlHost(), which returns the spelling to use or an empty string. Callers get that rewritten
 * host, not their input.
 */
#include "core/network/route_urls.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace lk {

namespace {

bool isIpv4Literal(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return false;
  for (int i = 1; i <= 4; ++i)
    if (match.captured(i).toInt() > 255) return false;
  return true;
}

// An IPv6 address without brackets; a zone id may follow "%".
bool isIpv6Literal(const QString& text) {
  // The colon test rules out names and IPv4 early. The patterns limit the characters, and
  // QHostAddress then judges the structure, such as the number of groups.
  if (!text.contains(u':')) return false;
  const qsizetype percent = text.indexOf(u'%');
  if (percent >= 0) {
    static const QRegularExpression zone(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    if (!zone.match(text.mid(percent + 1)).hasMatch()) return false;
  }
  static const QRegularExpression chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
  if (!chars.match(percent >= 0 ? text.left(percent) : text).hasMatch()) return false;
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isHostName(const QString& text) {
  if (text.isEmpty()) return false;
  const QString ace = QString::fromLatin1(QUrl::toAce(text, QUrl::AceTransitionalProcessing));
  // Measured after conversion, since the ASCII form of an international name is longer. 253 is the
  // DNS limit for a name; the label pattern allows 1 + 61 + 1 = 63 characters.
  if (ace.isEmpty() || ace.size() > 253) return false;
  static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
  const QStringList labels = ace.split(u'.');
  for (const QString& part : labels)
    if (!label.match(part).hasMatch()) return false;
  // An all-numeric last label would read as an address.
  static const QRegularExpression numeric(QStringLiteral("^[0-9]+$"));
  return !numeric.match(labels.last()).hasMatch();
}

// An IPv6 literal in brackets, its zone id's "%" written as "%25".
QString bracketed(const QString& ipv6) {
  const qsizetype percent = ipv6.indexOf(u'%');
  // "fe80::1%eth0" becomes "[fe80::1%25eth0]", since a bare "%" would start an escape in a URL.
  if (percent < 0) return u'[' + ipv6 + u']';
  return u'[' + ipv6.left(percent) + QStringLiteral("%25") + ipv6.mid(percent + 1) + u']';
}

// The host as it goes into a URL, or empty when it is not a plain host.
QString urlHost(const QString& host) {
  // Brackets are for IPv6 alone: "[nas.local]" gives an empty result.
  if (host.startsWith(u'[') && host.endsWith(u']')) {
    const QString inner = host.mid(1, host.size() - 2);
    return isIpv6Literal(inner) ? bracketed(inner) : QString();
  }
  if (isIpv6Literal(host)) return bracketed(host);
  if (isIpv4Literal(host)) return host;
  // The ASCII form is also lower case: "NAS-box" becomes "nas-box".
  if (isHostName(host)) return QString::fromLatin1(QUrl::toAce(host, QUrl::AceTransitionalProcessing));
  return {};
}

std::optional<int> portOf(const QString& text) {
  // Digits only, because toInt() would also take "+80"; five at most, so the number cannot
  // overflow.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  const int port = text.toInt();
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// host[:port] with a bracketed IPv6 host; none when either part is not plain.
std::optional<QString> authority(const QString& text) {
  QString host = text;
  QString port;
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    if (close < 0) return std::nullopt;
    host = text.left(close + 1);
    const QString rest = text.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(u':')) return std::nullopt;
      port = rest.mid(1);
      if (!portOf(port)) return std::nullopt;
    }
  } else if (text.count(u':') == 1) {
    // One colon must be followed by a port: "nas.example.com:" has an empty one and is refused,
    // not read as having none.
    const qsizetype colon = text.indexOf(u':');
    host = text.left(colon);
    port = text.mid(colon + 1);
    if (!portOf(port)) return std::nullopt;
  } else if (text.contains(u':')) {
    return std::nullopt;  // a bare IPv6 address here would be ambiguous with a port
  }
  const QString written = urlHost(host);
  if (written.isEmpty()) return std::nullopt;
  return port.isEmpty() ? written : written + u':' + port;
}

}  // namespace

bool isPlainHost(const QString& host) { return !urlHost(host).isEmpty(); }

std::optional<QString> lanBaseUrl(const QString& address, int port) {
  if (port < 1 || port > 65535) return std::nullopt;
  const QString host = urlHost(address);
  if (host.isEmpty()) return std::nullopt;
  // A zone id puts "%25" into the text, which arg() reads as marker 25. The port goes to the
  // lowest marker, %2, so the host stays whole.
  return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

std::optional<QString> customDomainBaseUrl(const QString& domain) {
  const auto hostPort = authority(domain);
  if (!hostPort) return std::nullopt;
  return QStringLiteral("https://") + *hostPort;
}

std::optional<QString> tunnelBaseUrl(const QString& url) {
  static const QString scheme = QStringLiteral("https://");
  if (!url.startsWith(scheme)) return std::nullopt;
  QString rest = url.mid(scheme.size());
  // One slash is dropped; a second would stay in the host and be refused.
  if (rest.endsWith(u'/')) rest.chop(1);
  const auto hostPort = authority(rest);
  if (!hostPort) return std::nullopt;
  return scheme + *hostPort;
}

}  // namespace lk
