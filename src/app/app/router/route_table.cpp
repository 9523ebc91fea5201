/*
 * Holds the application's fixed list of routes and turns a parsed location into the route that
 * fits it plus the argument map for its page. A lookup runs match() first, which tries the
 * patterns in table order and yields a route pointer with decoded parameters; pageArguments() then
 * merges those parameters, the query and whatever the route's own argument function adds. The
 * route pointers handed out point into the table's own list, so they are good only while that
 * table lives. The argument functions never fail on a missing query value; they fall back to an
 * empty string or a default.
 */
#include "app/router/route_table.h"

namespace lk {

namespace {

using Params = QHash<QString, QString>;

// "/files?nas=n1" gives nasId "n1"; plain "/files" gives an empty nasId, so the key is present
// either way.
QVariantMap filesArguments(const Params&, const RouteLocation& location, const QVariant&) {
  return {{QStringLiteral("nasId"), location.queryValue(QStringLiteral("nas")).value_or(QString())}};
}

// The folder id comes from the query, not from a path parameter: "/files/folder?id=42" gives
// folderId "42". The same page also serves "/files/browse/:driveId", so driveId is set here
// explicitly, as empty.
QVariantMap filesFolderArguments(const Params&, const RouteLocation& location, const QVariant&) {
  return {{QStringLiteral("folderId"), location.queryValue(QStringLiteral("id")).value_or(QString())},
          {QStringLiteral("label"), QStringLiteral("Files")},
          {QStringLiteral("driveId"), QString()}};
}

QVariantMap filesBrowseArguments(const Params& params, const RouteLocation& location, const QVariant& extra) {
  // The extra is used as the label only when it holds a QString; an absent extra or one of another
  // type falls back to "Drive" instead of being converted.
  const bool textExtra = extra.typeId() == QMetaType::QString;
  return {{QStringLiteral("driveId"), params.value(QStringLiteral("driveId"))},
          {QStringLiteral("label"), textExtra ? extra.toString() : QStringLiteral("Drive")},
          {QStringLiteral("nasId"), location.queryValue(QStringLiteral("nas")).value_or(QString())}};
}

QVariantMap sharedArguments(const Params&, const RouteLocation& location, const QVariant&) {
  // An absent tab compares unequal to the text, so it selects tab 0 just as an unknown value does.
  const bool withMe = location.queryValue(QStringLiteral("tab")) == QStringLiteral("with-me");
  return {{QStringLiteral("initialTab"), withMe ? 1 : 0}};
}

QVariantMap shareAnalyticsArguments(const Params& params, const RouteLocation& location, const QVariant&) {
  return {{QStringLiteral("id"), params.value(QStringLiteral("id"))},
          {QStringLiteral("name"), location.queryValue(QStringLiteral("name")).value_or(QString())}};
}

// An empty parent marks the root of the branch, which is what branchRoot() looks for; a child
// names its parent by that route's exact path text. Without an argument function the std::function
// stays empty and pageArguments() skips it.
RouteDef branch(int index, const char* path, const char* page, const char* parent = "",
                decltype(RouteDef::arguments) arguments = {}) {
  RouteDef def;
  def.path = QString::fromLatin1(path);
  def.page = QString::fromLatin1(page);
  def.branch = index;
  def.parent = QString::fromLatin1(parent);
  def.arguments = std::move(arguments);
  return def;
}

RouteDef top(const char* path, const char* page) {
  RouteDef def;
  def.path = QString::fromLatin1(path);
  def.page = QString::fromLatin1(page);
  return def;
}

// Takes the route by value and returns the changed copy, so it can wrap top() inside the table.
RouteDef withExtra(RouteDef def, const char* kind, const char* redirect) {
  def.extraKind = QString::fromLatin1(kind);
  def.extraRedirect = QString::fromLatin1(redirect);
  return def;
}

// Each branch from 0 to 5 has exactly one route without a parent. Patterns fit whole locations,
// not prefixes, so "/settings/profile" is unaffected by "/settings". A literal route must come
// before a parameter route of the same length that would also fit it, because the first fit wins.
QList<RouteDef> appRoutes() {
  return {
      branch(0, "/", "DashboardScreen"),
      branch(1, "/files", "NasDrivesScreen", "", filesArguments),
      branch(1, "/files/folder", "FilesScreen", "/files", filesFolderArguments),
      branch(1, "/files/browse/:driveId", "FilesScreen", "/files", filesBrowseArguments),
      branch(2, "/media", "MediaShellScreen"),
      branch(3, "/shared-with-me", "SharedWithMeScreen", "", sharedArguments),
      branch(3, "/shared-with-me/analytics/:id", "ShareAnalyticsScreen", "/shared-with-me", shareAnalyticsArguments),
      branch(4, "/trash", "TrashScreen"),
      branch(5, "/settings", "SettingsScreen"),

      top("/splash", "SplashScreen"),
      top("/settings/profile", "ProfileScreen"),
      top("/settings/profile/delete-account", "DeleteAccountScreen"),
      top("/settings/encryption/phone-recovery", "E2eePhoneRecoveryScreen"),
      top("/settings/admin", "AdminPanelScreen"),
      top("/settings/feature-report", "BackendFrontendReportScreen"),
      top("/settings/admin/backup", "BackupScreen"),
      top("/settings/admin/reports", "ReportsScreen"),
      top("/settings/admin/sso", "SsoAdminScreen"),
      top("/settings/admin/bugreports/:id", "BugReportDetailScreen"),
      top("/backups", "BackupsScreen"),
      top("/backups/new/albums", "AlbumPickerScreen"),
      top("/backups/new/folder", "FolderHandoffScreen"),
      withExtra(top("/backups/new/destination", "DestinationScreen"), "BackupDraft", "/backups"),
      top("/backups/:id", "BackupDetailScreen"),
      top("/backups/:id/left-out", "LeftOutScreen"),
      top("/backups/:id/review", "ReviewDeletedScreen"),
      top("/offline", "OfflineFilesScreen"),
      top("/settings/offline-retention", "OfflineRetentionScreen"),
      top("/settings/sync", "SyncStatusScreen"),
      // The file browser's push carries the request waiting for the result; none is fine.
      withExtra(top("/settings/encryption", "E2eeSetupScreen"), "E2eeSetupRequest", ""),
      top("/settings/sync/pairs", "SyncPairsScreen"),
      top("/settings/sync/choose", "SelectiveSyncPickerScreen"),
      top("/settings/sync/conflicts/:syncFolderId/:folderFileId", "SyncConflictsScreen"),
      top("/dev/theme-gallery", "ThemeGalleryScreen"),
      top("/login", "LoginScreen"),
      top("/verify-phone", "PhoneVerificationScreen"),
      top("/otp", "OtpScreen"),
      top("/profile-completion", "ProfileCompletionScreen"),
      top("/totp-verify", "TotpVerifyScreen"),
      top("/totp-setup", "TotpSetupScreen"),
      top("/discovery", "DiscoveryScreen"),
      top("/discovery/connect", "DeviceConnectScreen"),
      top("/discovery/connect/qr-scan", "QrScanScreen"),
      top("/setup/desktop", "DesktopSetupScreen"),
      top("/setup/pi", "PiSetupScreen"),
      top("/media/viewer/:id", "ImageCarouselScreen"),
      top("/media/video/:id", "VideoPlayerScreen"),
      top("/media/audio/:id", "AudioPlayerScreen"),
      top("/media/pdf/:id", "PdfViewerScreen"),
      top("/media/favourites", "FavouritesScreen"),
      withExtra(top("/media/folders/:id", "FolderMediaScreen"), "FolderMediaArgs", "/media"),
      top("/media/albums", "AlbumsScreen"),
      withExtra(top("/media/albums/:id", "AlbumDetailScreen"), "AlbumDetailArgs", "/media/albums"),
      top("/media/map", "MapScreen"),
      // A push from a pasted link may carry its origin (ShareLandingExtra); none is fine.
      withExtra(top("/s/:token", "ShareLandingScreen"), "ShareLandingExtra", ""),
      top("/open/local/:token", "LocalOpenScreen"),
      // The users tab's reusable invite links.
      top("/settings/admin/invite-link", "InviteLinkScreen"),
      top("/recovery", "RecoveryRoute"),
  };
}

// The decoded parameters when every segment fits the pattern; a parameter never
// matches an empty segment.
std::optional<Params> fit(const QString& pattern, const QStringList& segments) {
  const QStringList parts = RouteLocation{pattern, {}}.segments();
  // Equal counts are required, so "/backups/new" fits "/backups/:id" with id "new", while
  // "/backups/new/albums" does not. "/" has no segments and fits only the location "/".
  if (parts.size() != segments.size()) return std::nullopt;
  Params params;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (parts[i].startsWith(QLatin1Char(':'))) {
      // Decoding happens after the split into segments, so "a%2Fb" is one parameter with the value
      // "a/b". Literal parts are compared with the segment still encoded.
      const QString value = decodeRouteComponent(segments[i]);
      if (value.isEmpty()) return std::nullopt;
      // mid(1) drops the colon, so ":driveId" is stored under "driveId", the key the argument
      // functions look up.
      params.insert(parts[i].mid(1), value);
    } else if (parts[i] != segments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace

const RouteTable& RouteTable::app() {
  // Built once, on the first call, and kept until the process exits, so pointers to its routes
  // stay valid throughout the run.
  static const RouteTable table(appRoutes());
  return table;
}

RouteTable::RouteTable(QList<RouteDef> routes) : routes_(std::move(routes)) {}

QList<const RouteDef*> RouteTable::branchRoutes() const {
  QList<const RouteDef*> out;
  for (const RouteDef& def : routes_) {
    if (def.branch >= 0) out.append(&def);
  }
  return out;
}

QList<const RouteDef*> RouteTable::topLevelRoutes() const {
  QList<const RouteDef*> out;
  for (const RouteDef& def : routes_) {
    if (def.branch < 0) out.append(&def);
  }
  return out;
}

// Expects a shell branch number: top-level routes carry branch -1 and no parent, so -1 would
// return the first of them. Null when no route fits.
const RouteDef* RouteTable::branchRoot(int branch) const {
  for (const RouteDef& def : routes_) {
    if (def.branch == branch && def.parent.isEmpty()) return &def;
  }
  return nullptr;
}

// Compares the pattern text itself: "/media/viewer/:id" is found, "/media/viewer/7" is not. Use
// match() for real locations.
const RouteDef* RouteTable::byPath(const QString& path) const {
  for (const RouteDef& def : routes_) {
    if (def.path == path) return &def;
  }
  return nullptr;
}

std::optional<RouteMatch> RouteTable::match(const RouteLocation& location) const {
  const QStringList segments = location.segments();
  for (const RouteDef& def : routes_) {
    if (auto params = fit(def.path, segments)) return RouteMatch{&def, std::move(*params)};
  }
  return std::nullopt;
}

// Later inserts replace earlier ones, so the route's own arguments win over "query", and "query"
// wins over a path parameter of that name. The match must hold a non-null route, as those from
// match() do.
QVariantMap RouteTable::pageArguments(const RouteMatch& match, const RouteLocation& location, const QVariant& extra) {
  QVariantMap arguments;
  for (auto it = match.params.begin(); it != match.params.end(); ++it) arguments.insert(it.key(), it.value());
  QVariantMap query;
  for (const auto& [key, value] : location.query) {
    // The first value of a repeated key is kept, in line with queryValue(): "?nas=a&nas=b" gives
    // "a". A bare insert would let the last one win.
    if (!query.contains(key)) query.insert(key, value);
  }
  arguments.insert(QStringLiteral("query"), query);
  if (match.route->arguments) {
    const QVariantMap added = match.route->arguments(match.params, location, extra);
    for (auto it = added.begin(); it != added.end(); ++it) arguments.insert(it.key(), it.value());
  }
  return arguments;
}

}  // namespace lk
