/*
 * Turns connection, account and navigation state into the texts, tones and flags the shell shows.
 * The functions keep no state and depend only on their arguments. shellShowsBack asks
 * shellBranchRootPath for its answer, so both agree on what a branch's root is.
 */
#include "features/shell/shell_rules.h"

#include <QStringList>

namespace lk {

ConnectionChipLook connectionChipLook(ConnTransport transport, const std::optional<ConnectionProfile>& profile,
                                      bool hasP2pClient) {
  // Only offline leaves the switch, so the profile and hasP2pClient have no influence while a
  // route is up.
  switch (transport) {
    case ConnTransport::lan:
      return {QStringLiteral("Direct"), AppStatusTone::info};
    case ConnTransport::origin:
      return {QStringLiteral("Online"), AppStatusTone::info};
    case ConnTransport::customDomain:
      return {QStringLiteral("Custom domain"), AppStatusTone::warning};
    case ConnTransport::p2pDirect:
      return {QStringLiteral("Direct"), AppStatusTone::direct};
    case ConnTransport::cloudflare:
      return {QStringLiteral("Cloudflare"), AppStatusTone::warning};
    case ConnTransport::offline:
      break;
  }
  // Cloudflare counts as a route once enabled, a custom domain only when it is also healthy. P2P
  // on, no client and an enabled but unhealthy domain therefore still give "App only".
  const bool p2pOnly = profile && profile->p2p.enabled && !hasP2pClient && !profile->cloudflare.enabled &&
                       !(profile->customDomain.enabled && profile->customDomain.healthy);
  if (p2pOnly) return {QStringLiteral("App only"), AppStatusTone::neutral};
  return {QStringLiteral("Offline"), AppStatusTone::danger};
}

QString shellDisplayName(const std::optional<QString>& firstName, const std::optional<QString>& lastName,
                         const std::optional<QString>& email) {
  QStringList parts;
  for (const std::optional<QString>& part : {firstName, lastName}) {
    if (part && !part->isEmpty()) parts.append(*part);
  }
  if (!parts.isEmpty()) return parts.join(QLatin1Char(' '));
  if (email && !email->isEmpty()) return *email;
  return QStringLiteral("Account");
}

QString shellBranchRootPath(int branch) {
  static const char* const kRoots[kShellBranchCount] = {"/",      "/files",   "/media", "/shared-with-me",
                                                        "/trash", "/settings"};
  // Checked before the index is used, since -1 or 6 would read outside the table.
  if (branch < 0 || branch >= kShellBranchCount) return QStringLiteral("/");
  return QString::fromLatin1(kRoots[branch]);
}

// The comparison is exact: "/files/browse/d1" on branch 1 differs from "/files" and shows Back.
bool shellShowsBack(const QString& path, int branch) { return path != shellBranchRootPath(branch); }

}  // namespace lk
