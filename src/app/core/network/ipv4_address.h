#pragma once

#include <QString>
#include <QStringList>

namespace lk {

// Whether dotted IPv4 text lies in 10/8, 172.16/12 or 192.168/16. Only the first
// two parts are examined; anything but four parts is not private.
bool isPrivateIPv4(const QString& address);

// 127.0.0.0/8 or 169.254.0.0/16 (addresses the discovery paths leave out).
bool isLoopbackOrLinkLocalIPv4(const QString& address);

// "a.b.c" of "a.b.c.d"; empty when the text has not four parts.
QString networkPrefixOf(const QString& address);

}  // namespace lk
