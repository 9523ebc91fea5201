#include "app/bug_report_config.h"

#include <QSysInfo>
#include <QUrl>

#include <stdexcept>

#include "app/app_graph.h"
#include "app/router/route_table.h"
#include "app/router/router.h"
#include "core/account/account_card_notifier.h"
#include "core/api/token_store.h"
#include "core/bugreport/bug_report_images.h"
#include "app/bug_report_signals.h"
#include "core/bugreport/online_changes.h"
#include "core/bugreport/outbox.h"
#include "core/bugreport/private_files.h"
#include "core/bugreport/shake_to_report.h"
#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/identity/firebase_auth_service.h"
#include "core/identity/install_identity.h"
#include "core/network/client_link.h"
#include "core/network/connection_manager.h"
#include "core/network/device_connectivity.h"
#include "core/network/offline_queue.h"
#include "core/utils/app_config.h"
#include "core/utils/json/json_read.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_module.h"
#include "features/files/files_module.h"
#include "features/files/save/picker_requests.h"
#include "features/mount/mount_controller.h"
#include "features/mount/mount_module.h"
#include "features/sync/sync_module.h"
#include "features/sync/sync_pairs_controller.h"
#include "packages/larkspen_bugreport/cloud_sink.h"
#include "packages/larkspen_bugreport/file_share_sink.h"
#include "packages/larkspen_bugreport/nas_sink.h"

namespace lk {

namespace {

// The health answer is a small object.
constexpr qint64 kMaxHealthBytes = 64 * 1024;

// A missing client throws and an unreadable body gives nullopt, and the difference matters to the
// refresh that calls this: after an exception it keeps the version it had, while nullopt replaces
// it. The client is taken by value so that it stays alive during the request.
QCoro::Task<std::optional<QString>> healthVersion(std::shared_ptr<HttpClient> client) {
  if (!client) throw std::runtime_error("no NAS client");
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/health"));
  request.maxBodyBytes = kMaxHealthBytes;
  const HttpResponse response = co_await client->fetch(std::move(request));
  const std::optional<QJsonObject> body = json_read::parseObject(response.body);
  if (!body) co_return std::nullopt;
  co_return json_read::text(*body, QStringLiteral("version"));
}

// The shared pointer is a parameter by value, so the store lives until the await ends even if the
// graph drops its own reference. Without a store the answer is no token.
QCoro::Task<std::optional<QString>> accessTokenOf(std::shared_ptr<RevocableTokenStore> tokens) {
  if (!tokens) co_return std::nullopt;
  auto token = co_await tokens->access();
  co_return token;
}

QCoro::Task<std::optional<QString>> idTokenOf(std::shared_ptr<FirebaseAuthService> identity) {
  auto token = co_await identity->getIdToken();
  co_return token;
}

bool fullyAuthenticated(AppGraph& graph) {
  return graph.auth().authController().state().status == AuthStatus::fullyAuthenticated;
}

// Both the device id signal and the NAS sink use this, so they agree on which NAS is active.
// Without a profile there is none.
std::optional<QString> activeNasId(AppGraph& graph) {
  const auto& profile = graph.connectionManager().profile();
  if (!profile) return std::nullopt;
  return profile->deviceId;
}

QString osVersionText() {
  return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + u')';
}

// The version, platform and system texts are fixed here, once. The lambdas hold a plain pointer to
// the graph and read it when called, so they follow a change of NAS, profile or route, and must
// not be called after the graph is gone.
BugReportSignalSources sourcesOf(AppGraph& graph) {
  AppGraph* g = &graph;
  BugReportSignalSources s;
  s.appVersion = QString::fromLatin1(AppConfig::kAppVersion);
  s.appBuild = QString::fromLatin1(AppConfig::kAppBuild);
  // This build runs on Linux only; the NAS keeps the text as it comes.
  s.platform = QStringLiteral("linux");
  s.osVersion = osVersionText();
  s.fullyAuthenticated = [g] { return fullyAuthenticated(*g); };
  s.role = [g]() -> std::optional<QString> {
    const auto& card = g->accountCard().card();
    if (!card) return std::nullopt;
    const auto active = card->activeNas();
    if (!active) return std::nullopt;
    return active->role;
  };
  s.nasDeviceId = [g] { return activeNasId(*g); };
  s.nasName = [g]() -> std::optional<QString> {
    const auto& profile = g->connectionManager().profile();
    if (!profile) return std::nullopt;
    return profile->deviceName;
  };
  s.online = [g] { return g->deviceConnectivity().online(); };
  s.link = [g] { return g->clientLinkMonitor().link(); };
  s.connection = [g] { return g->connectionManager().state(); };
  s.lastProbeAtMs = [g] { return g->connectionManager().lastCheckAt(); };
  s.mountState = [g] { return g->mount().mountController().state().signalText(); };
  s.offlineQueueDepth = [g] { return g->offlineQueue().length(); };
  s.routePattern = [g] { return currentRoutePattern(g->router()); };
  s.accessToken = [g] { return accessTokenOf(g->tokenStore()); };
  s.backendVersion = [g] { return healthVersion(g->dio()); };
  s.timers = graph.timersShared();
  return s;
}

// The caller must have checked that data() is set, because it is dereferenced here without a test.
QList<SyncPair> loadedPairs(const SyncPairsController& controller) {
  QList<SyncPair> pairs;
  for (const SyncPairDisplay& row : controller.data()->pairs) pairs << row.pair;
  return pairs;
}

}  // namespace

BugReportGraphLink::BugReportGraphLink(std::unique_ptr<BugReportSignals> signalSet,
                                       std::shared_ptr<OnlineChanges> online, QObject* parent)
    : QObject(parent), signals_(std::move(signalSet)), online_(std::move(online)) {}

BugReportGraphLink::~BugReportGraphLink() {
  // The pending callback captures this, so it must not fire after destruction. An id in
  // laterFlush_ implies that timers_ is set, since connectionUsable assigns it first.
  if (laterFlush_) timers_->cancel(*laterFlush_);
}

void BugReportGraphLink::connectionUsable(std::shared_ptr<TimerSource> timers) {
  // One shot for the life of the object: the flag is never cleared, so a connection that drops and
  // returns doesn't schedule a second flush.
  if (usableSeen_) return;
  usableSeen_ = true;
  timers_ = std::move(timers);
  // The base is in seconds and the timer takes milliseconds, hence the factor 1000. The callback
  // forgets the id before anything else, so the destructor won't cancel a timer that has already
  // fired.
  laterFlush_ = timers_->schedule(Outbox::kBackoffBaseSeconds * 1000, [this] {
    laterFlush_.reset();
    online_->add(true);
  });
}

QString currentRoutePattern(const Router& router) {
  const QList<RouteEntry>& root = router.rootStack();
  if (root.isEmpty()) return QString();
  // The bottom of the root stack is the match; top-level pages above it were pushed,
  // also those pushed over the shell.
  const RouteEntry& bottom = root.first();
  // Outside the shell the bottom entry alone decides, and one without a route gives an empty
  // pattern.
  if (bottom.kind != RouteEntry::Kind::shell) return bottom.route ? bottom.route->path : QString();
  // The branch shown: its root and the child routes under it, not pushed pages.
  const QList<RouteEntry>& stack = router.branchStack(router.currentBranch());
  QString pattern;
  // The walk goes up from the branch root while each entry's parent is the pattern found so far.
  // With the made-up routes "/a", "/a/:id" (parent "/a") and "/b" (parent empty), the pattern
  // becomes "/a", then "/a/:id", and "/b" ends the loop because its parent differs.
  for (const RouteEntry& entry : stack) {
    if (!entry.route) break;
    if (!pattern.isEmpty() && entry.route->parent != pattern) break;
    pattern = entry.route->path;
  }
  return pattern;
}

QCoro::Task<BugReportSetup> buildBugReportConfig(AppGraph& graph) {
  // 1.
  const QString model = co_await graph.installIdentity().readDeviceModel();
  // 2.
  auto signalSet = std::make_unique<BugReportSignals>(sourcesOf(graph), model);
  BugReportSignals* sig = signalSet.get();
  auto online = std::make_shared<OnlineChanges>();
  auto link = std::make_unique<BugReportGraphLink>(std::move(signalSet), online);
  AppGraph* g = &graph;
  ConnectionManager& connection = graph.connectionManager();
  AuthController& auth = graph.auth().authController();
  sig->start(connection.state(), fullyAuthenticated(graph));
  BugReportGraphLink* linked = link.get();
  std::shared_ptr<TimerSource> timers = graph.timersShared();
  QObject::connect(&connection, &ConnectionManager::stateChanged, link.get(), [sig, &connection, linked, timers] {
    sig->connectionChanged(connection.state());
    if (connection.state().transport != ConnTransport::offline) linked->connectionUsable(timers);
  });
  QObject::connect(&auth, &AuthController::stateChanged, link.get(),
                   [sig, g] { sig->authChanged(fullyAuthenticated(*g)); });
  // This client is a desktop one: the sync pairs are followed, and loaded now.
  SyncPairsController& pairs = graph.sync().syncPairsController();
  QObject::connect(&pairs, &SyncPairsController::changed, link.get(), [sig, &pairs] {
    if (pairs.data()) sig->syncPairsChanged(loadedPairs(pairs));
  });
  pairs.start();
  // 3.
  QObject::connect(&graph.deviceConnectivity(), &DeviceConnectivity::onlineChanged, link.get(),
                   [online = online.get()](bool value) { online->add(value); });
  // 4.
  auto nas = std::make_shared<NasSink>(NasSink::Deps{
      .client = [g] { return g->dio(); },
      .currentReporter = [sig] { return sig->reporterId(); },
      .activeNasId = [g] { return activeNasId(*g); },
  });
  // 5.
  auto cloud =
      std::make_shared<CloudApiSink>(CloudApiSink::makeClient(QUrl(graph.config().cloudBaseUrl), graph.timers()),
                                     [g] { return idTokenOf(g->firebaseAuthService()); });
  // 6.
  BugReportSetup setup;
  BugReportConfig& c = setup.config;
  c.paths = graph.paths();
  c.timers = graph.timersShared();
  c.sinks = {nas, cloud};
  c.registerSignals = [sig](SignalRegistry& registry) { sig->registerAll(registry); };
  PickerRequests* picker = &graph.files().pickerRequests();
  c.imagePicker = [picker] { return pickBugReportImage([picker] { return picker->pickImage(); }); };
  // The graph's delegate lives as long as the graph (the process).
  c.shareDelegate = std::shared_ptr<ShareDelegate>(&graph.shareDelegate(), [](ShareDelegate*) {});
  c.makeFileShareSink = [](QString supportEmail, std::shared_ptr<ShareDelegate> share) -> std::shared_ptr<ReportSink> {
    return std::make_shared<FileShareSink>(FileShareSink::Deps{
        .supportEmail = std::move(supportEmail),
        .share = std::move(share),
        .privateFolder = [] { return userPrivateCacheFolder(QStringLiteral("larkspen")); },
        .now = {},
    });
  };
  c.shakeEnabled = shakeEnabledFrom(graph.shakeToReport(), graph.shakeToReportStore());
  c.onlineChanges = online;
  c.reporterUid = [sig] { return sig->reporterId(); };
  c.supportEmail = graph.config().supportEmail;
  setup.link = std::move(link);
  co_return setup;
}

}  // namespace lk
