#include "app/app_graph.h"

#include <gtest/gtest.h>

#include "app/app_graph_nas_test_fixture.h"
#include "core/account/account_card_test_fixture.h"
#include "core/account/card_account_services.h"
#include "core/account/revocation_store.h"
#include "core/account/tombstones.h"
#include "core/identity/local_identity_guard.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/api/token_store.h"
#include "core/bugreport/share_delegate.h"  // bug reports by hand
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/network/connection_manager.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/network/local_nas_port.h"
#include "core/network/nas_probes.h"
#include "core/network/offline_queue.h"
#include "core/storage/memory_secure_storage.h"
#include "core/theme/theme_mode_controller.h"
#include "core/api/cloud_api_client.h"
#include "core/identity/firebase_token.h"
#include "core/identity/mock_firebase_auth_service.h"
#include "core/utils/detached.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_repository.h"
#include "fakes/nas_auth_routes.h"
#include "core/utils/pending.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"
// incoming files
#include <QFile>
#include "features/incoming/incoming_files.h"
#include "features/open/local/local_open_registry.h"
#include "support/virtual_timer_source.h"

// files browser
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "fakes/events_routes.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_controller.h"
// files repository
#include "core/api/api_exception.h"
#include "fakes/file_api_routes.h"
#include "features/files/files_repository.h"
#include "features/open/external_opener.h"   // desktop open channel
#include "core/identity/install_identity.h"  // desktop open channel
// TOTP status, avatar pick
#include <QImage>
#include <QTemporaryDir>
#include "features/auth/totp/totp_flows.h"
#include "features/settings/settings_controller.h"
#include "features/files/save/picker_requests.h"
#include "features/members/avatar_service.h"

namespace lk {
namespace {

// The host's queue at install time, in a folder of real files.
struct IncomingHost {
  explicit IncomingHost(ChannelMessenger& messenger)
      : channel{"larkspen/incoming", ChannelMessenger::host, &messenger} {
    channel.setMethodCallHandler([this](const QString& method, const QVariant&) { return answer(method); });
  }
  QCoro::Task<ChannelResult> answer(QString method) {
    if (method != "pendingFiles") co_return ChannelResult::notImplemented();
    ++asked;
    if (gate) co_await *gate;
    co_return ChannelResult::success(queued);
  }
  MethodChannel channel;
  QStringList queued;
  std::shared_ptr<Pending<>> gate;
  int asked = 0;
};

QCoro::Task<void> countRaise(int* raised) {
  ++*raised;
  co_return;
}

QString touch(const QTemporaryDir& dir, const QString& name) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  return file.fileName();
}

TEST(AppGraph, IncomingFilesAreHandledOnceTheRouterViewInstallsTheChannel) {
  QTemporaryDir dir;
  ChannelMessenger messenger;
  IncomingHost host(messenger);
  host.queued = {touch(dir, "a.jpg")};

  AppGraph graph({.messenger = &messenger});
  test::runTask(graph.start());
  EXPECT_EQ(host.asked, 0);  // the start leaves the channel to the router's view
  QStringList refused;
  QObject::connect(&graph, &AppGraph::incomingRefused, [&refused](const QString& title) { refused << title; });
  int raised = 0;
  graph.incoming().installIncomingFiles([&raised] { return countRaise(&raised); });
  graph.incoming().installIncomingFiles({});  // once per run
  test::drainEvents();
  EXPECT_EQ(host.asked, 1);
  ASSERT_EQ(graph.open().localOpenRegistry().batch().size(), 1);
  EXPECT_EQ(graph.open().localOpenRegistry().session(graph.open().localOpenRegistry().batch().first())->entry.name,
            "a.jpg");
  EXPECT_TRUE(graph.incoming().incomingFiles().pending().isEmpty());

  const auto pushed = test::runTask(host.channel.invokeMethod(
      "openFiles", QVariantMap{{"paths", QStringList{touch(dir, "b.png"), touch(dir, "c.pdf")}}}));
  EXPECT_TRUE(pushed.isSuccess());
  test::drainEvents();
  EXPECT_EQ(raised, 2);
  ASSERT_EQ(graph.open().localOpenRegistry().batch().size(), 1);
  EXPECT_EQ(graph.open().localOpenRegistry().session(graph.open().localOpenRegistry().batch().first())->entry.name,
            "b.png");
  EXPECT_EQ(refused, QStringList{"Larkspen cannot show c.pdf"});
  EXPECT_TRUE(test::runTask(host.channel.invokeMethod("accessEnded")).isSuccess());
  EXPECT_EQ(graph.incoming().incomingAccessEnded().count(), 1);
  EXPECT_TRUE(test::runTask(host.channel.invokeMethod("somethingElse")).isNotImplemented());
}

TEST(AppGraph, TheIncomingHandlerGoesWithTheGraphEvenWhileTheHostAnswers) {
  QTemporaryDir dir;
  ChannelMessenger messenger;
  IncomingHost host(messenger);
  host.queued = {touch(dir, "late.jpg")};
  host.gate = Pending<>::create();

  auto graph = std::make_unique<AppGraph>(AppGraph::Overrides{.messenger = &messenger});
  graph->incoming().installIncomingFiles({});
  test::drainEvents();
  EXPECT_EQ(host.asked, 1);
  graph.reset();
  host.gate->set();
  test::drainEvents();
  // The handler went with the graph: the host keeps what it has.
  EXPECT_TRUE(test::runTask(host.channel.invokeMethod("openFiles", QStringList{host.queued})).isNotImplemented());
}

TEST(AppGraph, ThemeModeIsReadOnceStoredOnEveryChangeAndKeptBySignOut) {
  ChannelMessenger messenger;
  auto storage = std::make_shared<MemorySecureStorage>();
  storage->values().insert(QStringLiteral("theme_mode"), QStringLiteral("dark"));
  AppGraph graph({.messenger = &messenger, .secureStorage = storage});
  ThemeModeController& mode = graph.themeMode();
  EXPECT_EQ(mode.state().mode, ThemeMode::system);  // until the start reads the stored one
  test::runTask(graph.restoreThemeMode());
  EXPECT_EQ(mode.state().mode, ThemeMode::dark);
  EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 0);

  mode.toggle();
  test::drainEvents();
  EXPECT_EQ(storage->values().value(QStringLiteral("theme_mode")), QStringLiteral("system"));
  graph.signOut();
  test::drainEvents();
  EXPECT_EQ(&graph.themeMode(), &mode);
  EXPECT_EQ(mode.state().mode, ThemeMode::system);
  EXPECT_EQ(storage->values().value(QStringLiteral("theme_mode")), QStringLiteral("system"));
}

TEST(AppGraph, UnansweredDesktopOpenChannelReadsAsNotImplemented) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  const auto r = test::runTask(graph.desktopOpenChannel().invokeMethod("defaultAppRefusesWebLinks"));
  EXPECT_TRUE(r.isNotImplemented());
}

// bug reports by hand: no composer answers here and no root window is shown, so the
// save prompt has nothing to open over and the hand-over is declined.
TEST(AppGraph, TheShareDelegateWithoutComposerOrWindowDeclines) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  ShareDelegate& share = graph.shareDelegate();
  EXPECT_EQ(&share, &graph.shareDelegate());
  EXPECT_FALSE(test::runTask(share.shareFile("/no/such/report.zip", "subject", "body", "support@larkspen.test")));
}

// desktop open channel: the host's plug-in as the graph's one client reads it.
QCoro::Task<ChannelResult> answerDesktopOpen(QStringList* calls, QString method, QVariant) {
  calls->append(method);
  if (method == QLatin1String("deviceModel")) co_return ChannelResult::success(QStringLiteral("ThinkPad X1"));
  if (method == QLatin1String("defaultApp")) co_return ChannelResult::success(QStringLiteral("Videos"));
  co_return ChannelResult::notImplemented();
}

TEST(AppGraph, OneDesktopOpenClientServesTheIdentityAndTheOpeners) {
  ChannelMessenger messenger;
  QStringList calls;
  MethodChannel host(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger);
  host.setMethodCallHandler([&calls](const QString& method, const QVariant& arguments) {
    return answerDesktopOpen(&calls, method, arguments);
  });
  AppGraph graph({.messenger = &messenger, .secureStorage = std::make_shared<MemorySecureStorage>()});
  EXPECT_EQ(test::runTask(graph.installIdentity().label()), QString::fromUtf8("Linux \u00B7 ThinkPad X1"));
  EXPECT_TRUE(test::runTask(graph.open().externalOpener().canResolve(QStringLiteral("video/mp4"))));
  EXPECT_FALSE(test::runTask(graph.open().externalOpener().canResolve(QStringLiteral("image/jpeg"))));
  EXPECT_EQ(calls, (QStringList{"deviceModel", "defaultApp"}));
  EXPECT_TRUE(graph.openSwitches().opensInInstalledApp);
  AppGraph inApp({.messenger = &messenger, .openSwitches = {.opensInInstalledApp = false}});
  EXPECT_FALSE(inApp.openSwitches().opensInInstalledApp);
}

// The graph on virtual time with a fake NAS on the LAN.
class AppGraphNasTest : public test::AppGraphNasFixture {
protected:
  AppGraphNasTest() : AppGraphNasFixture("nas-graph-1") {}
  QCoro::Task<HttpResponse> get(std::shared_ptr<HttpClient> client, QString path) {
    HttpRequest request;
    request.path = path;
    auto response = co_await client->fetch(request);
    co_return response;
  }
};

// The sign-in endpoints go to whichever NAS the main client reaches now.
TEST_F(AppGraphNasTest, TheSignInRepositoryIsRebuiltWithTheMainClient) {
  fakes::installNasAuthRoutes(*nas_);
  const std::shared_ptr<AuthRepository> before = graph_->auth().authRepository();
  EXPECT_EQ(graph_->auth().authRepository(), before);
  run(graph_->connectionManager().configure(profile()));
  const std::shared_ptr<AuthRepository> onLan = graph_->auth().authRepository();
  EXPECT_NE(onLan, before);
  EXPECT_EQ(graph_->auth().authRepository(), onLan);
  EXPECT_THROW(run(onLan->recognize(QStringLiteral("not-a-cloud-token"))), ApiException);
  EXPECT_EQ(nas_->server().requestCount("POST", "/api/v1/auth/recognize"), 1);
}

TEST_F(AppGraphNasTest, MainClientFollowsTheActiveUrlAndRefusesWhileOffline) {
  auto& manager = graph_->connectionManager();
  const auto before = graph_->dio();
  int rebuilt = 0;
  QObject::connect(graph_.get(), &AppGraph::dioChanged, [&rebuilt] { ++rebuilt; });

  run(manager.configure(profile()));
  ASSERT_EQ(manager.state().transport, ConnTransport::lan);
  EXPECT_EQ(rebuilt, 1);
  const auto onLan = graph_->dio();
  EXPECT_NE(onLan, before);
  EXPECT_EQ(graph_->dio(), onLan);  // one client per active URL
  // Sent with the active NAS's token, reported to the manager as an answer.
  run(graph_->nasTokenStore()->save(QStringLiteral("nas-graph-1"), QStringLiteral("a1"), QStringLiteral("r1")));
  const auto health = run(get(onLan, QStringLiteral("/api/v1/health")));
  EXPECT_EQ(health.status, 200);

  // Every route down: the kept client refuses without touching the network.
  nas_->server().setFault("*", "*", [] {
    fakes::Fault f;
    f.drop = true;
    return f;
  }());
  for (int i = 0; i < 4 && !manager.activeUrl().isEmpty(); ++i) {
    timers_->advance(ConnectionManager::kCheckIntervalMs);
    run(manager.probe());
  }
  ASSERT_TRUE(manager.activeUrl().isEmpty());
  const auto requestsBefore = nas_->server().requests().size();
  try {
    run(get(onLan, QStringLiteral("/api/v1/files")));
    ADD_FAILURE() << "an offline request was sent";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("NAS is offline. Reconnect to continue."));
  }
  EXPECT_EQ(nas_->server().requests().size(), requestsBefore);
}

TEST_F(AppGraphNasTest, SignOutEmptiesTheOfflineQueueAndStampsTheActiveNas) {
  auto& queue = graph_->offlineQueue();
  run(graph_->connectionManager().configure(profile()));
  queue.add(MutationType::delete_, QVariantMap{{QStringLiteral("ids"), QStringList{QStringLiteral("f1")}}});
  ASSERT_EQ(queue.length(), 1);
  EXPECT_EQ(queue.mutations().front().deviceId, QStringLiteral("nas-graph-1"));
  int signedOut = 0;
  QObject::connect(graph_.get(), &AppGraph::signedOut, [&signedOut] { ++signedOut; });
  graph_->signOut();
  EXPECT_EQ(queue.length(), 0);
  EXPECT_EQ(signedOut, 1);
}

TEST_F(AppGraphNasTest, DataPlaneAnswersTheActiveNasWithTheMainClient) {
  run(graph_->connectionManager().configure(profile()));
  ASSERT_EQ(graph_->connectionManager().state().transport, ConnTransport::lan);
  CardNasEntry entry;
  entry.deviceId = QStringLiteral("nas-graph-1");
  const NasPlaneResult result = run(graph_->nasDataPlane().ensureSession(entry));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.client, graph_->dio());
  EXPECT_EQ(result.transport, ConnTransport::lan);
}

TEST_F(AppGraphNasTest, GoingAwayMidCheckLeavesNoRequestAndNoNetworkThreadBehind) {
  const int threadsBefore = test::networkThreadCount();
  auto& manager = graph_->connectionManager();
  run(manager.configure(profile()));
  ASSERT_EQ(manager.state().transport, ConnTransport::lan);
  fakes::Fault held;
  held.hold = true;
  nas_->server().setFault("GET", "/api/v1/health", held);
  timers_->advance(ConnectionManager::kCheckIntervalMs);
  ASSERT_TRUE(test::waitUntil([&] { return nas_->server().heldCount("GET", "/api/v1/health") == 1; }));

  // Quitting while a check waits on the NAS: the request ends with the graph, and
  // the thread it ran on does not outlive it.
  graph_.reset();
  EXPECT_TRUE(test::waitUntil([&] { return test::networkThreadCount() == threadsBefore; }, 2'000));
  EXPECT_EQ(timers_->pendingCount(), 0);
  nas_->server().release("GET", "/api/v1/health");
}

TEST(AppGraph, TestRunGetsTheIdentitySubstituteAndItsSampleToken) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  std::shared_ptr<FirebaseAuthService> first = graph.firebaseAuthService();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isTestSubstitute());
  EXPECT_EQ(graph.firebaseAuthService(), first);
  EXPECT_EQ(graph.firebaseToken().token(), QString::fromLatin1(MockFirebaseAuthService::kSampleIdToken));
  // Invalidation makes the next read create it again; the token follows the new one.
  graph.invalidateFirebaseAuthService();
  EXPECT_NE(graph.firebaseAuthService(), first);
  EXPECT_EQ(graph.firebaseToken().token(), QString::fromLatin1(MockFirebaseAuthService::kSampleIdToken));
  const std::optional<QString> fresh = test::runTask(graph.freshFirebaseIdToken()());
  EXPECT_EQ(fresh, QString::fromLatin1(MockFirebaseAuthService::kSampleIdToken));
  // A test run never reaches the cloud.
  EXPECT_TRUE(graph.cloudApiClient()->baseUrl().isEmpty());
}

TEST(AppGraph, SignOutFromTheSignInStateEndsTheGraphsSession) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  AuthController& auth = graph.auth().authController();
  ASSERT_TRUE(test::waitUntil([&] { return auth.state().status == AuthStatus::unauthenticated; }));
  bool signedOut = false;
  QObject::connect(&graph, &AppGraph::signedOut, [&] { signedOut = true; });
  const int generation = auth.autoLoginGeneration();
  auth.signOut();
  EXPECT_TRUE(signedOut);
  EXPECT_EQ(auth.autoLoginGeneration(), generation + 1);
  EXPECT_EQ(auth.state(), AuthState::signedOut());
}

// A fake NAS on this computer's loopback address, and a graph's overrides that look
// for it on the given ports.
class LocalNasTest : public ::testing::Test {
protected:
  static fakes::FakeNas::Options here() {
    fakes::FakeNas::Options options;
    options.deviceId = "nas-here";
    return options;
  }
  AppGraph::Overrides overrides(QList<int> ports) {
    return AppGraph::Overrides{.timers = timers,
                               .messenger = &messenger,
                               .secureStorage = storage,
                               .localNas = LocalNasEndpoint{host, std::move(ports)}};
  }
  QString url() const { return QStringLiteral("http://%1:%2").arg(host).arg(nas.port()); }

  fakes::FakeNas nas{here()};
  std::shared_ptr<test::VirtualTimerSource> timers = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  ChannelMessenger messenger;
  const QString host = QString::fromStdString(nas.server().host());
};

// This computer's NAS is looked for where the graph is told, never on the machine's
// own NAS ports (a `make run` beside the tests serves there): a port nothing answers
// on, then the test's fake; the one found is remembered and the main client goes there.
TEST_F(LocalNasTest, TheLocalNasIsLookedForAtTheGivenPortsOnly) {
  AppGraph graph(overrides({fakes::closedLoopbackPort(nas.server().host()), nas.port()}));
  const std::optional<NasDevice> found =
      test::runTaskVirtual(graph.nasProbes().probeAndRememberLocalNas(&graph.localNasPort()), *timers, 300);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, QStringLiteral("nas-here"));
  EXPECT_EQ(found->port, nas.port());
  EXPECT_EQ(graph.localNasPort().port(), nas.port());
  EXPECT_TRUE(test::waitUntil([&] { return storage->values().values().contains(QString::number(nas.port())); }));
  EXPECT_EQ(graph.dio()->baseUrl(), QUrl(url()));
}

// A NAS on this computer: the account card keeps no loopback address, so the profile
// kept for it (and the one a new sign-in takes from the card) has no LAN route. The
// graph still reaches it where it found it, on loopback, and again after a restart
// over the same storage while the same NAS keeps running.
TEST_F(LocalNasTest, TheNasOnThisComputerIsReachedAgainAfterARestart) {
  ASSERT_EQ(host, QStringLiteral("127.0.0.1"));
  ConnectionProfile reported;
  reported.deviceId = QStringLiteral("nas-here");
  reported.lan.ips = {host};
  reported.lan.port = nas.port();
  const ConnectionProfile fromCard =
      CardNasEntry::fromConnectionProfile(reported, CardTime(), QStringLiteral("owner"), std::nullopt)
          .toConnectionProfile();
  ASSERT_TRUE(fromCard.lan.ips.isEmpty());
  {
    AppGraph first(overrides({nas.port()}));
    test::runTaskVirtual(first.nasProbes().probeAndRememberLocalNas(&first.localNasPort()), *timers, 300);
    ASSERT_TRUE(test::waitUntil(
        [&] { return storage->values().contains(QString::fromLatin1(SecureLocalNasPortStore::kDeviceIdKey)); }));
    test::runTaskVirtual(first.connectionManager().configure(fromCard), *timers, 300);
    EXPECT_EQ(first.connectionManager().state().transport, ConnTransport::lan);
    EXPECT_EQ(first.connectionManager().activeUrl(), url());
    test::runTaskVirtual(ConnectionProfile::persist(*storage, fromCard), *timers, 300);
  }
  test::drainEvents();
  AppGraph second(overrides({nas.port()}));
  ConnectionManager& manager = second.connectionManager();
  test::runTaskVirtual(manager.probe(), *timers, 300);
  EXPECT_EQ(manager.state().transport, ConnTransport::lan);
  EXPECT_EQ(manager.activeUrl(), url());
  // What is kept is still the card's profile, without the loopback address.
  ASSERT_TRUE(manager.profile());
  EXPECT_TRUE(manager.profile()->lan.ips.isEmpty());
}

TEST(AppGraph, TestRunHasNoPeerToPeerClient) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  EXPECT_EQ(graph.p2pClient(), nullptr);
}

// The card store the graph is given is the one its account services read and the one
// an owner change wipes (with the revocation queue and the tombstone notices).
struct AppGraphAccountTest : test::CardStoreFixture {};

TEST_F(AppGraphAccountTest, TheGivenCardStoreFeedsTheAccountServicesAndAnOwnerChangeWipesIt) {
  AppGraph graph(AppGraph::Overrides{.timers = std::shared_ptr<TimerSource>(&timers, [](TimerSource*) {}),
                                     .secureStorage = storage,
                                     .accountCardStore = store});
  AccountCard card;
  card.nases = {test::nasEntry("zeta"), test::nasEntry("alpha")};
  putCloudCard(card);
  run(store->read(false));  // a read that reaches the cloud records the owner

  const std::optional<QList<CardNasEntry>> nases = run(graph.accountServices()->readCardNases(true));
  ASSERT_TRUE(nases);
  ASSERT_EQ(nases->size(), 2);
  EXPECT_EQ(nases->at(0).deviceId, QStringLiteral("zeta"));
  EXPECT_EQ(nases->at(1).deviceId, QStringLiteral("alpha"));

  run(graph.revocationPendingStore()->add(QStringLiteral("zeta"), QStringLiteral("reg")));
  run(graph.tombstoneNotifiedStore()->markNotified(QStringLiteral("zeta")));
  storage->values()[QString::fromLatin1(LocalIdentityGuard::kOwnerKey)] = *uid;
  storage->values()[QStringLiteral("unrelated")] = QStringLiteral("kept");
  for (const char* key : {"cached_account_card", "pending_revocations", "tombstone_notified_zeta"})
    ASSERT_TRUE(storage->values().contains(QString::fromLatin1(key))) << key;

  run(graph.localIdentityGuard().ensure(QStringLiteral("another-user")));
  for (const QString& key : storage->values().keys()) {
    EXPECT_FALSE(key.startsWith(QStringLiteral("cached_account_card"))) << key.toStdString();
    EXPECT_FALSE(key.startsWith(QStringLiteral("tombstone_notified_"))) << key.toStdString();
    EXPECT_NE(key, QStringLiteral("pending_revocations"));
  }
  EXPECT_EQ(storage->values().value(QStringLiteral("unrelated")), QStringLiteral("kept"));
}

// files browser: the active NAS's event stream reaches the browser through the
// graph's dispatcher; sign-out ends the stream and forgets every cached listing and
// the browser's entries.
TEST_F(AppGraphNasTest, TheEventStreamFollowsTheActiveNasAndSignOutForgetsTheListings) {
  fakes::installEventRoutes(*nas_);
  const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
  const auto pair = nas_->signIn(user.id);
  run(graph_->nasTokenStore()->save(QStringLiteral("nas-graph-1"), QString::fromStdString(pair.accessToken),
                                    QString::fromStdString(pair.refreshToken)));
  FilesController& files = graph_->files().filesController();
  auto listening = graph_->realtimeEvents().listen();
  EXPECT_EQ(fakes::openEventStreams(*nas_), 0) << "no active URL yet: no stream";

  run(graph_->connectionManager().configure(profile()));
  ASSERT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(*nas_) == 1; }));
  fakes::pushEvent(*nas_, {{"type", "file:created"}});
  ASSERT_TRUE(test::waitUntil([&] { return graph_->realtimeSignals().mediaEvents() == 1; }));

  DriveBrowse browse;
  browse.root.id = QStringLiteral("top");
  FileEntry listed;
  listed.id = QStringLiteral("a");
  listed.parentId = QStringLiteral("top");
  browse.files = {listed};
  graph_->files().driveBrowseCache().write(QStringLiteral("nas-graph-1"), std::nullopt, browse);
  run(files.openDrive(std::nullopt, QStringLiteral("Home")));
  ASSERT_EQ(files.state().entries.size(), 1) << "opened from the cache";

  graph_->signOut();
  EXPECT_TRUE(graph_->files().driveBrowseCache().state().isEmpty());
  EXPECT_TRUE(files.state().entries.isEmpty());
  EXPECT_FALSE(files.state().driveRootId.has_value());
  EXPECT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(*nas_) == 0; }));
  listening.reset();
}

// files repository: one repository over the main client, built anew when that client
// is; the offline queue replays through whichever is current.
TEST_F(AppGraphNasTest, TheFilesRepositoryFollowsTheMainClientAndTakesTheOfflineReplays) {
  fakes::installFileApiRoutes(*nas_);
  const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
  const auto pair = nas_->signIn(user.id);
  run(graph_->nasTokenStore()->save(QStringLiteral("nas-graph-1"), QString::fromStdString(pair.accessToken),
                                    QString::fromStdString(pair.refreshToken)));
  graph_->dio();
  const std::shared_ptr<FilesRepository> before = graph_->files().filesRepository();
  EXPECT_EQ(graph_->files().filesRepository().get(), before.get());
  run(graph_->connectionManager().configure(profile()));
  const std::shared_ptr<FilesRepository> onLan = graph_->files().filesRepository();
  EXPECT_NE(onLan.get(), before.get()) << "built anew with the main client";
  EXPECT_EQ(run(onLan->root()).id, QStringLiteral("root"));

  auto& queue = graph_->offlineQueue();
  queue.add(MutationType::mkdir, QVariantMap{{QStringLiteral("parentId"), QStringLiteral("root")},
                                             {QStringLiteral("name"), QStringLiteral("Queued")}});
  run(queue.processQueue());
  EXPECT_EQ(queue.length(), 0);
  const FileListPage page = run(onLan->list(QStringLiteral("root")));
  ASSERT_EQ(page.files.size(), 1);
  EXPECT_EQ(page.files[0].name, QStringLiteral("Queued"));
  // Another NAS of the account is reached only through a session of its own.
  try {
    run(onLan->list(QStringLiteral("root"), 0, QStringLiteral("nas-graph-2")));
    ADD_FAILURE() << "a NAS without a session was asked";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  }
}

// settings: an enrolment sign-in did not force re-reads the status over the main
// client, into the settings controller's state.
TEST_F(AppGraphNasTest, AnUnforcedEnrolmentRefreshesTheTwoFactorStatus) {
  fakes::installNasAuthRoutes(*nas_);
  const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
  const auto pair = nas_->signIn(user.id);
  run(graph_->nasTokenStore()->save(QStringLiteral("nas-graph-1"), QString::fromStdString(pair.accessToken),
                                    QString::fromStdString(pair.refreshToken)));
  run(graph_->connectionManager().configure(profile()));
  SettingsController& settings = graph_->settings().settingsController();
  run(settings.reload());
  ASSERT_FALSE(settings.state().totpStatus.enrolled);
  fakes::nasAuthState(*nas_).totpEnrolled.insert(user.id);
  graph_->auth().totpFlowDeps().refreshTotpStatus();
  EXPECT_TRUE(test::waitUntil([&] { return settings.state().totpStatus.enrolled; }));
  EXPECT_EQ(nas_->server().requestCount("GET", "/api/v1/auth/totp"), 2);  // the load's, the re-read
}

// avatar pick: the graph's avatar service asks the root window's "Images" picker.
TEST(AppGraph, TheAvatarIsPickedThroughTheImagePicker) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  AvatarService& avatar = graph.members().avatarService();
  // No window answers the picker yet: cancelled.
  EXPECT_EQ(test::runTask(avatar.pickAndEncode()), AvatarPickResult::cancel());

  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("me.png"));
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(QColor(200, 80, 40));
  ASSERT_TRUE(picture.save(png, "PNG"));
  QVariant answer;
  PickerRequests& picker = graph.files().pickerRequests();
  // Answered later, as a dialog does.
  QObject::connect(
      &picker, &PickerRequests::imageRequested, &picker, [&](int id) { picker.answerImage(id, answer); },
      Qt::QueuedConnection);

  answer = QVariantMap{{QStringLiteral("path"), png}, {QStringLiteral("name"), QStringLiteral("me.png")}};
  const AvatarPickResult picked = test::runTask(avatar.pickAndEncode());
  EXPECT_FALSE(picked.cancelled);
  ASSERT_TRUE(picked.bytes);
  EXPECT_TRUE(picked.bytes->startsWith("\xff\xd8")) << "a JPEG";
  EXPECT_EQ(QImage::fromData(*picked.bytes, "JPEG").size(), QSize(300, 200));

  answer = QVariant();
  EXPECT_EQ(test::runTask(avatar.pickAndEncode()), AvatarPickResult::cancel());

  // The QML entry answers through its signal, once per pick.
  answer = png;
  std::vector<std::pair<bool, QByteArray>> results;
  QObject::connect(&avatar, &AvatarService::picked, &avatar,
                   [&](bool cancelled, const QByteArray& jpeg) { results.emplace_back(cancelled, jpeg); });
  avatar.pick();
  EXPECT_TRUE(avatar.busy());
  avatar.pick();  // refused while the first runs
  ASSERT_TRUE(test::waitUntil([&] { return !results.empty(); }));
  test::drainEvents();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_FALSE(avatar.busy());
  EXPECT_FALSE(results.at(0).first);
  EXPECT_EQ(QImage::fromData(results.at(0).second, "JPEG").size(), QSize(300, 200));
}

}  // namespace
}  // namespace lk
