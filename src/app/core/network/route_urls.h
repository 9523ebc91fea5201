#pragma once

#include <QString>

#include <optional>

namespace lk {

// Base URLs built from addresses and domains that arrive from outside (a NAS's
// answers, the account card, mDNS). The values are kept as they stand in the
// profile; they are checked here, where they become part of a URL: a candidate
// that is not a plain host (IPv4 literal, IPv6 literal, host name) with an
// optional port 1-65535 gives no URL, so user info, paths, queries and stray
// characters never reach a request. Each gives the URL without a trailing slash.

// "http://" + address + ":" + port. An IPv6 address (bare or bracketed) is written
// in brackets. Ports outside 1-65535 give none. Also used for the probes' own
// requests to a LAN host or to this computer.
std::optional<QString> lanBaseUrl(const QString& address, int port);

// "https://" + domain, where the domain may carry ":port".
std::optional<QString> customDomainBaseUrl(const QString& domain);

// A tunnel URL: "https://" + host with an optional port; a single trailing slash is
// dropped. Anything else (another scheme, a path, user info) gives none.
std::optional<QString> tunnelBaseUrl(const QString& url);

// Whether text is a plain host: an IPv4 literal, an IPv6 literal (bracketed or
// not) or a host name of letters, digits and hyphens (international names are
// accepted in their ASCII form).
bool isPlainHost(const QString& host);

}  // namespace lk
