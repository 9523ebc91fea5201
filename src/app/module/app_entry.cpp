/*
 * Joins the application graph to the QML engine. The entry takes over a graph left with the engine
 * or makes its own, runs the ordered start-up on it, and gives QML the graph's controllers and the
 * models of its pages. Long-lived controllers stay with the graph, while page models and flows are
 * made per call and become children of the page, dialog or item passed in. Closures given to those
 * models reach the graph through plain pointers, QPointers or a life check, depending on what may
 * be gone when they run. The pending identityReady_ ties the start-up to the sign-in check, which
 * waits until it is settled.
 */
#include "app_entry.h"

#include "features/account_deletion/delete_account_controller.h"  // account deletion

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <boost/stacktrace.hpp>

#include "app/app_graph.h"
#include "app/bug_report_config.h"
#include "app/router/start_route.h"  // share landing: LARKSPEN_START_ROUTE
#include "app/router/app_routes.h"   // album imports: the folder route
#include "features/sharing/landing/share_landing_extra.h"
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "core/network/connection_manager.h"
#include "core/account/account_card_notifier.h"         // settings screen
#include "core/network/p2p_stats.h"                     // settings screen
#include "features/admin/reports/reports_repository.h"  // usage reports
#include "features/files/save/save_to_device.h"         // usage reports
#include "core/utils/shell/web_services.h"              // settings screen: the privacy page
#include "features/discovery/discovery_controller.h"    // rename popup
#include "app/router/router.h"                          // rename popup
#include "app_lifecycle.h"
#include "core/bugreport/error_hooks.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/qml_engine_error_source.h"
#include "core/http/http_request.h"
#include "core/p2p/p2p_client.h"
#include "features/settings/settings_module.h"
#include "features/settings/settings_repository.h"
#include "core/identity/user_namespace.h"
#include "features/offline/offline_controller.h"
#include "features/offline/offline_open_resolver.h"
#include "features/offline/offline_store.h"
#include "core/identity/firebase_auth_service.h"
#include "core/theme/quick/kit_services.h"
#include "core/theme/quick/http_client_handle.h"  // image carousel
#include "core/theme/theme_mode_store.h"
#include "core/utils/detached.h"
#include "features/e2ee/e2ee_module.h"  // unlock dialog
#include "features/sync/sync_agent.h"   // conflicts screen
#include "kit_wiring.h"
#include "root_application.h"
#include "core/notifications/platform_local_notifier.h"  // local notifications
// notifications panel
#include "features/notifications/panel/relative_time_label.h"

namespace lk {

namespace {

// Takes the job by value, so the coroutine frame keeps the callable and its captures alive until
// the awaited task has ended. An empty job finishes at once, which lets a seam be left unset.
QCoro::Task<void> runJob(AppSeams::Job job) {
  if (job) co_await job();
}

// Started and left alone: whatever it raises is dropped.
QCoro::Task<void> runIgnoringErrors(AppSeams::Job job) {
  try {
    co_await runJob(std::move(job));
  } catch (...) {
    // Called inside the handler, while the exception is still the current one and can be thrown
    // again. An ordinary failure falls through and the task ends normally.
    rethrowIfProgrammingError(QStringLiteral("startup"));
  }
}

// QML never takes it over: its parent (a page, a dialog) or the graph owns it.
template <typename T>
T* cppOwned(T* object) {
  // Without an explicit mark, QML hands a parentless object returned by an invokable call to the
  // JavaScript collector. The rename pop-up below is such an object: a unique_ptr holds it and it
  // has no parent, so a collection could delete it under its owner.
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  return object;
}

// What a page's deps read from the graph each time: nothing (null) once this entry
// and its graph went.
template <typename Value>
std::function<Value()> whileAlive(TaskScope::Life life, AppGraph* graph, Value (*read)(AppGraph&)) {
  // The life is tested before the graph pointer is touched, so a late call gives Value{}, which is
  // null for the pointers and shared pointers used here. The read runs at each call, not once at
  // creation, so a page also gets the settings controller that replaced one discarded at sign-in.
  return [life, graph, read]() -> Value { return life ? read(*graph) : Value{}; };
}
SettingsController* graphSettings(AppGraph& graph) { return &graph.settings().settingsController(); }
std::shared_ptr<SettingsRepository> graphSettingsRepository(AppGraph& graph) {
  return graph.settings().settingsRepository();
}
std::shared_ptr<Clipboard> graphClipboard(AppGraph& graph) { return graph.clipboard(); }
NoticeQueue* graphNotices(AppGraph& graph) { return &graph.notices(); }

// The setting counts as on when no reader is set and when reading fails; only a read that succeeds
// with false turns it off.
QCoro::Task<bool> readShakeToReport(std::function<QCoro::Task<bool>()> read) {
  if (!read) co_return true;
  try {
    const bool on = co_await read();
    co_return on;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("startup"));
  }
  co_return true;
}

}  // namespace

// Looks only at the engine's direct children, which is where provideGraph puts the graph. With no
// engine or no such child the pointer is null and the constructor makes a graph itself.
AppEntry* AppEntry::create(QQmlEngine* engine, QJSEngine*) {
  AppGraph* provided = engine ? engine->findChild<AppGraph*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  return new AppEntry(std::unique_ptr<AppGraph>(provided));
}

// Has to run before create, which looks for the graph just once. If create never runs, the engine
// deletes the graph as its child.
void AppEntry::provideGraph(QQmlEngine& engine, std::unique_ptr<AppGraph> graph) {
  // Held by the engine until its LarkspenApp takes it over.
  graph.release()->setParent(&engine);
}

// Takes the graph over and connects its signals; the start-up steps wait for start. identityReady_
// is made here because the graph needs something to wait on even before start is called.
AppEntry::AppEntry(std::unique_ptr<AppGraph> graph, QObject* parent)
    : QObject(parent),
      graph_(graph ? graph.release() : new AppGraph()),
      lifecycle_(new AppLifecycle(this)),
      identityReady_(Pending<void>::create()) {
  // Moves a provided graph from the engine to this entry. As a child it is deleted by the QObject
  // base destructor, after this class's own members are gone, so members such as root_ and
  // renameNasPopup_ may refer to it up to their end.
  graph_->setParent(this);
  // Anything that reads the sign-in state before the start-up's last steps waits for
  // the cloud identity to settle.
  graph_->setFirebaseInitSettled(identityReady_);
  // local notifications: a click opens through the root's payload opener, while one is shown.
  graph_->localNotifier().setPayloadOpener([] { return RootApplication::payloadOpener(); });
  // incoming files
  connect(&graph_->incoming().incomingFiles(), &IncomingFiles::pendingChanged, this, &AppEntry::incomingFilesChanged);
  connect(graph_, &AppGraph::incomingRefused, this, &AppEntry::incomingRefused);
  // settings: sign-in discarded the controller; the next read makes a new one.
  connect(&graph_->settings().settingsControllerEvents(), &SettingsControllerEvents::replaced, this,
          &AppEntry::settingsChanged);
  // Router: a requested route goes on top of the current page.
  connect(this, &AppEntry::routeRequested, this, [this](const QString& location) { graph_->router().push(location); });
  // media library: its session retry follows the application's lifecycle.
  connect(lifecycle_, &AppLifecycle::resumed, this, [this] { graph_->media().mediaLibrary().setResumed(true); });
  connect(lifecycle_, &AppLifecycle::paused, this, [this] { graph_->media().mediaLibrary().setResumed(false); });
}

AppEntry::~AppEntry() {
  // The root was built over references to the graph and the lifecycle, so it goes while both still
  // exist.
  stopRoot();
  // A start-up that never ran leaves the sign-in check waiting on the identity: it
  // unwinds now (as its owner gone), or its frames would outlive everything.
  if (!identityReady_->done()) {
    identityReady_->fail(std::make_exception_ptr(OwnerGone{}));
    identityReady_->resumeNow();
  }
}

// Can be called more than once: resetting an empty pointer does nothing, and the destructor calls
// it again in any case.
void AppEntry::stopRoot() { root_.reset(); }

// The flag is set before the coroutine starts, so a second call does nothing even while the first
// start-up is still suspended. It says that start-up began; running_ says that the root is there.
void AppEntry::start() {
  if (started_) return;
  started_ = true;
  scope_.start(startUp());
}

// Two kinds of step alternate here. A job given to scope_.start runs beside the rest, and
// runIgnoringErrors drops its failures; one awaited through scope_ holds back the next step until
// it ends. The order matters: the theme and shake values are read before applyStartValues, and the
// identity is settled before the root is made.
QCoro::Task<void> AppEntry::startUp() {
  AppSeams& seams = graph_->seams();
  // 1. The toolkit is up (the host made the application object).
  // 2. The extra licences: a lazy producer only.
  registerExtraLicenses(licenses_, readBundledLicenseAsset);
  // 3. The video engine.
  scope_.start(runIgnoringErrors(seams.initVideoEngine));
  // 4. The window manager.
  co_await scope_(runJob(seams.initWindowManager));
  // 5. Open caches of earlier runs; not awaited, errors ignored.
  scope_.start(runIgnoringErrors(seams.clearAllOpenCaches));
  // 6, 7. Audio, local notifications.
  co_await scope_(runJob(seams.initAudio));
  co_await scope_(runJob(seams.initLocalNotifications));
  // 8, 9. What the first frame needs.
  const ThemeMode mode = co_await scope_(graph_->themeModeStore()->read());
  // Read before the start values are applied, so the graph gets the stored choice at once instead
  // of a default that changes later.
  const bool shake = co_await scope_(readShakeToReport(seams.readShakeToReport));
  // 10, 11. The ready signal and the container's start-up values.
  AppGraph::StartValues values;
  // The same pending object the constructor gave the graph, so whoever waits on either one is
  // released together at step 15.
  values.firebaseInitSettled = identityReady_;
  values.initialThemeMode = mode;
  values.initialShakeToReport = shake;
  // The "Mount as Drive?" question, shown by the root window's host.
  MountAskPrompt* mountAsk = &graph_->mount().mountAskPrompt();
  values.mountAskPrompt = [mountAsk](QStringList names) { return mountAsk->ask(std::move(names)); };
  // Comes after the theme, shake and mount values are filled in, because the struct is moved away
  // here and cannot be added to afterwards.
  graph_->applyStartValues(std::move(values));
  // 12. The bug reporter.
  co_await scope_(installBugReportSafely());
  // 13, 14. The cloud identity SDK, then the push presentation.
  const bool sdkReady = co_await scope_(initIdentitySdk());
  // A failed SDK skips the push presentation, and an ordinary failure of the presentation itself
  // is dropped. In both cases the start-up goes on to settle the identity, so the sign-in check is
  // not left waiting.
  if (sdkReady) {
    try {
      co_await scope_(runJob(seams.setPushPresentation));
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("firebase"));
    }
  }
  // 15. On every path.
  identityReady_->set();
  // 16. The root over the same container, in English (United States) only.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // qmlEngine gives null for an entry that no QML engine made. The kit is then left unwired and
  // the rest of the start-up goes on without it.
  if (auto* engine = qmlEngine(this)) {
    if (KitServices* kit = KitServices::of(*engine)) wireKit(*kit, *graph_);
  }
  root_ = std::make_unique<RootApplication>(*graph_, *lifecycle_,
                                            [this](const QString& location) { emit routeRequested(location); });
  // Announced once the root exists but before the graph's own start has been awaited. Running
  // therefore means that the root can be used, not that the graph has finished starting.
  running_ = true;
  emit runningChanged();
  // LARKSPEN_START_ROUTE (development): a route opened once start-up has settled.
  openStartRouteOnce(graph_->router(), graph_->auth().authController(), qEnvironmentVariable("LARKSPEN_START_ROUTE"));
  co_await scope_(graph_->start());
}

// Has three parts in a fixed order: build the configuration, add what only this entry knows (the
// lifecycle and the QML engine's errors), then install. The configuration is moved into install,
// so additions must come before that call.
QCoro::Task<void> AppEntry::installBugReportSafely() {
  // A failed installation only disables bug reporting for this session.
  try {
    BugReportSetup setup = co_await scope_(buildBugReportConfig(*graph_));
    BugReportConfig config = std::move(setup.config);
    // Kept in a member because the setup object is local to this try block and would take the link
    // with it.
    bugReportLink_ = std::move(setup.link);
    config.lifecycleSource = lifecycle_;
    if (auto* engine = qmlEngine(this)) config.frameworkErrors = std::make_shared<QmlEngineErrorSource>(engine);
    co_await scope_(LarkspenBugReport::install(std::move(config)));
    // bugReport gives null until the reporter is installed, so QML needs this signal to know that
    // reading it again is worthwhile.
    emit bugReportChanged();
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("bugreport"));
    // Taken in the handler, after the stack has unwound, so the trace shows where the failure was
    // caught and not where it was thrown.
    const std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    qDebug("LarkspenBugReport.install() failed -- bug reporting disabled for this session: %s\n%s", e.what(),
           trace.c_str());
  }
}

// Gives false instead of throwing when the SDK fails with an ordinary exception, so startUp can
// skip the push step and carry on. The failure is logged here, and the caller only needs the
// answer.
QCoro::Task<bool> AppEntry::initIdentitySdk() {
  // A null string means no failure. An exception with an empty message still yields an empty
  // string that is not null, which is why isNull decides below and not isEmpty.
  QString failure;
  try {
    co_await scope_(runJob(graph_->seams().initIdentitySdk));
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("firebase"));
    failure = QString::fromUtf8(e.what());
  }
  if (!failure.isNull()) {
    bugReportLog(QStringLiteral("firebase"), QStringLiteral("error"),
                 QStringLiteral("Firebase initialization failed: ") + failure);
    co_return false;
  }
  // The test substitute made before the SDK existed gives way to a service over it.
  if (graph_->firebaseAuthService()->isTestSubstitute()) graph_->invalidateFirebaseAuthService();
  co_return true;
}

QStringList AppEntry::incomingFiles() const { return graph_->incoming().incomingFiles().pending(); }

// incoming files
namespace {

// Shows the window and asks for the focus; a window manager may refuse the focus.
void bringToFront(QQuickWindow* window) {
  // Only the minimized flag is removed, so the other states survive: a window that was maximized
  // when it was minimized comes back maximized. The pointer must not be null; raiseWindow tests
  // it, and the sign-in connection ends with the window.
  const Qt::WindowStates states = window->windowStates();
  if (states.testFlag(Qt::WindowMinimized)) window->setWindowStates(states & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->requestActivate();
}

// A task because the incoming-files hook expects one, though nothing here waits. The QPointer
// turns null when the window is destroyed, so a file that arrives later raises nothing.
QCoro::Task<void> raiseWindow(QPointer<QQuickWindow> window) {
  if (window) bringToFront(window);
  co_return;
}

}  // namespace

// Binds the graph to the view that shows the routes: the screen context for sheets, the
// end-of-frame waits, the window to bring forward, and last the intake of files from the system. A
// null view skips the frame and window parts and installs the intake at once.
void AppEntry::routerShown(QQuickItem* view) {
  // The logout gate's sheets open over this view.
  graph_->setScreenContext(view);
  // The router's waits for the end of a frame are the view's window's from now on.
  QQmlEngine* engine = view ? qmlEngine(view) : nullptr;
  if (KitServices* kit = engine ? KitServices::of(*engine) : nullptr) {
    QPointer<QQuickItem> item = view;
    graph_->router().setAfterFrame([kit, item](std::function<void()> callback) {
      // The view is only watched, not kept alive. Once it is gone there is no window to wait on
      // and the callback is dropped.
      if (item) kit->endOfFrame().schedule(item, std::move(callback));
    });
  }
  // The window is also the context of the sign-in connection below, so that connection ends when
  // the window is destroyed and bringToFront never sees a dead pointer.
  QPointer<QQuickWindow> window = view ? view->window() : nullptr;
  // A sign-in finished in the browser: the window behind it comes forward.
  if (window) connect(graph_, &AppGraph::signInHandedBack, window, [window] { bringToFront(window); });
  // Installed only after the window has swapped its first frame, so that a file waiting since
  // launch does not open before there is something on screen. Without a window no frame will come,
  // so the intake starts immediately.
  auto install = [this, window] { graph_->incoming().installIncomingFiles([window] { return raiseWindow(window); }); };
  if (!window) {
    install();
    return;
  }
  // frameSwapped comes from the render thread: queued to ours, once.
  connect(window, &QQuickWindow::frameSwapped, this, install,
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void AppEntry::reloadMediaListsAfterRecovery() const { graph_->media().reloadMediaListsAfterRecovery(); }

ThemeModeController* AppEntry::themeMode() const { return &graph_->themeMode(); }

AuthController* AppEntry::auth() const { return &graph_->auth().authController(); }
FilesController* AppEntry::files() const { return &graph_->files().filesController(); }
FilesEntryActions* AppEntry::filesActions() const { return &graph_->files().filesEntryActions(); }  // files screen
// shell, search, drives
ShellController* AppEntry::shell() const { return &graph_->shell().shellController(); }
GlobalSearchController* AppEntry::search() const { return &graph_->search().globalSearch(); }
DriveGroupsController* AppEntry::driveGroups() const { return &graph_->drives().driveGroups(); }
CloudMemberLists* AppEntry::cloudMembers() const { return &graph_->members().cloudMemberLists(); }  // tray, members
// open cache
OpenCacheKept* AppEntry::openCacheKept() const { return &graph_->open().openCacheKept(); }

NoticeQueue* AppEntry::notices() const { return &graph_->notices(); }

Router* AppEntry::router() const { return &graph_->router(); }  // router

// The page is the flow's QObject parent and deletes it, so a page has to be passed; with null
// nothing would free the flow. The other flows made with new below follow the same rule.
LoginFlow* AppEntry::loginFlow(QObject* page) { return cppOwned(new LoginFlow(graph_->auth().loginFlowDeps(), page)); }

// details, permissions, prompts
namespace {
// Moves a model from its unique_ptr to a QObject parent, which then deletes it. A null model comes
// back as null, so a factory may decline to make one. The owner must not be null, because an
// object marked as C++ owned with no parent is freed by nobody.
template <typename T>
T* ownedBy(std::unique_ptr<T> made, QObject* owner) {
  if (!made) return nullptr;
  T* object = made.release();
  object->setParent(owner);
  return cppOwned(object);
}
}  // namespace

PickerRequests* AppEntry::pickers() const { return &graph_->files().pickerRequests(); }
// avatar pick, settings
AvatarService* AppEntry::avatar() const { return &graph_->members().avatarService(); }
// Not to be stored by callers: signing in discards the controller, settingsChanged goes out, and
// the next call returns a new one.
SettingsController* AppEntry::settings() const { return &graph_->settings().settingsController(); }

namespace {
// settings screen: the version fixed at build time, as the future the page waits for.
QCoro::Task<QString> buildVersion() { co_return QString::fromLatin1(AppConfig::kAppVersion); }
// Both arguments are taken by value and moved on, so the configuration and the opener do not
// depend on the caller's temporaries while the page is being opened.
QCoro::Task<void> openPrivacyPage(AppConfig config, UrlOpener open) {
  co_await openPrivacyPolicy(std::move(config), std::move(open));
}
}  // namespace

// Fills the screen's dependencies with closures that are asked when needed, so opening the page
// does not itself read the counters, the account card or the licences.
SettingsScreenModel* AppEntry::settingsScreen(QObject* page) {
  SettingsScreenDeps deps;
  deps.connection = &graph_->connectionManager();
  AppGraph* graph = graph_;
  deps.accountCard = [graph]() -> AccountCardNotifier* { return &graph->accountCard(); };
  // Held by shared pointer inside the closure, so the counters stay readable for as long as the
  // model keeps its dependencies.
  std::shared_ptr<P2PStats> stats = graph_->p2pStats();
  deps.p2pCounters = [stats] { return stats->counters(); };
  deps.packageInfo = [] { return buildVersion(); };
  deps.reporterInstalled = [] { return LarkspenBugReport::isInstalled(); };
  deps.openPrivacyPolicy = [this, life = scope_.life()] {
    // Started in the entry's scope and not in the page's, so leaving the settings page does not
    // tie up or end the opening. The life is tested first because scope_ belongs to this entry.
    if (life) scope_.start(openPrivacyPage(graph_->config(), graph_->urlOpener()));
  };
  // The notices registered at start, read when the licence page opens.
  deps.licenceNotices = [this, life = scope_.life()](std::vector<LicenseEntry>& out) {
    // Appends to the caller's list. After the entry has gone the list is left as it was, which the
    // licence page sees as no notices.
    if (life) licenses_.collect(out);
  };
  return ownedBy(std::make_unique<SettingsScreenModel>(std::move(deps)), page);
}

ReportsScreenModel* AppEntry::reportsScreen(QObject* page) {
  ReportsScreenDeps deps;
  deps.repository = ReportsRepositoryProvider(graph_->dioProvider());
  AppGraph* graph = graph_;
  // The screen passes its own life along with the bytes, so the saver can tell whether the page
  // that asked is still there. Bytes and name are moved to avoid copying a whole report.
  deps.saveBytes = [graph](TaskScope::Life screen, QByteArray bytes, QString name) {
    return graph->files().deviceSaver().saveBytesToDevice(std::move(screen), std::move(bytes), std::move(name));
  };
  NoticeQueue* notices = &graph_->notices();
  deps.showNotice = [notices](QString text, int ms) { notices->show(NoticeQueue::Notice{text, {}, {}, ms}); };
  return ownedBy(std::make_unique<ReportsScreenModel>(std::move(deps)), page);
}

// Unlike the page models, this is a single object for the whole entry, made at the first call and
// returned again afterwards. It is a member and so goes before the graph, which is why its
// closures can hold the graph as a plain pointer.
RenameNasPopup* AppEntry::renameNasPopup() {
  if (renameNasPopup_) return renameNasPopup_.get();
  AppGraph* graph = graph_;
  RenameNasPopupDeps d;
  d.justClaimed = [graph] { return graph->discovery().discoveryController().state().justClaimed; };
  d.consumeJustClaimed = [graph] { return graph->discovery().discoveryController().consumeJustClaimed(); };
  d.rearmJustClaimed = [graph] { graph->discovery().discoveryController().rearmJustClaimed(); };
  // The connection uses the given context object, so it ends with that object and needs no
  // separate disconnect. watchStacks below works the same way.
  d.watchDiscovery = [graph](QObject* context, std::function<void()> changed) {
    connect(&graph->discovery().discoveryController(), &DiscoveryController::stateChanged, context, std::move(changed));
  };
  d.rootScreen = [graph] { return graph->screenContext(); };
  d.currentDeviceName = [graph] {
    const std::optional<ConnectionProfile>& profile = graph->connectionManager().profile();
    // Without a connection profile the name is a null string, so the pop-up must cope with having
    // no current name to offer.
    return profile ? profile->deviceName : QString();
  };
  d.renameDevice = [graph](QString name) {
    return graph->settings().settingsController().renameDevice(std::move(name));
  };
  // Passes only the entries' keys, in stack order. Keys tell two entries apart even when both show
  // the same route, and with watchStacks the pop-up can follow the stack without knowing the
  // router.
  d.rootStackKeys = [graph] {
    QList<int> keys;
    for (const RouteEntry& entry : graph->router().rootStack()) keys.append(entry.key);
    return keys;
  };
  d.watchStacks = [graph](QObject* context, std::function<void()> changed) {
    connect(&graph->router(), &Router::stacksChanged, context, std::move(changed));
  };
  renameNasPopup_ = std::make_unique<RenameNasPopup>(std::move(d));
  return cppOwned(renameNasPopup_.get());
}
NasRemovalModule* AppEntry::nasRemoval() const { return graph_ ? cppOwned(&graph_->nasRemoval()) : nullptr; }
// admin panel
AdminPanelModel* AppEntry::adminPanel(QObject* page) {
  return ownedBy(graph_->adminPanel().makeAdminPanelModel(), page);
}
// remote-access tab; no serving origin on the desktop.
RemoteAccessTabModel* AppEntry::remoteAccessTab(QObject* tab) {
  RemoteAccessTabDeps deps;
  deps.connection = &graph_->connectionManager();
  deps.settings = whileAlive(scope_.life(), graph_, graphSettings);
  deps.repository = whileAlive(scope_.life(), graph_, graphSettingsRepository);
  std::shared_ptr<P2PClient> p2p = graph_->p2pClient();
  // The closure holds a flag and not the client, so the answer is fixed when the tab opens and the
  // tab does not keep the client alive.
  deps.p2pClientPresent = [present = p2p != nullptr] { return present; };
  deps.notices = whileAlive(scope_.life(), graph_, graphNotices);
  return ownedBy(std::make_unique<RemoteAccessTabModel>(std::move(deps)), tab);
}
// tunnel wizard and named-tunnel form
CloudflareWizardModel* AppEntry::cloudflareWizard(QObject* item) {
  CloudflareWizardDeps deps;
  deps.repository = whileAlive(scope_.life(), graph_, graphSettingsRepository);
  return ownedBy(std::make_unique<CloudflareWizardModel>(std::move(deps)), item);
}
CloudflareNamedTunnelModel* AppEntry::cloudflareNamedTunnel(QObject* item) {
  CloudflareNamedTunnelDeps deps;
  deps.settings = whileAlive(scope_.life(), graph_, graphSettings);
  return ownedBy(std::make_unique<CloudflareNamedTunnelModel>(std::move(deps)), item);
}
CustomDomainSectionModel* AppEntry::customDomainSection(QObject* section) {
  CustomDomainSectionDeps deps;
  // Looked up anew at each use, since the controller may be replaced while the section is open; a
  // pointer stored here could then dangle.
  deps.settings = whileAlive(scope_.life(), graph_, graphSettings);
  deps.repository = whileAlive(scope_.life(), graph_, graphSettingsRepository);
  deps.timers = &graph_->timers();
  return ownedBy(std::make_unique<CustomDomainSectionModel>(std::move(deps)), section);
}
LarkspenAddressSectionModel* AppEntry::larkspenAddressSection(QObject* section) {
  LarkspenAddressSectionDeps deps;
  deps.settings = whileAlive(scope_.life(), graph_, graphSettings);
  deps.clipboard = whileAlive(scope_.life(), graph_, graphClipboard);
  deps.notices = whileAlive(scope_.life(), graph_, graphNotices);
  deps.supportEmail = graph_->config().supportEmail;
  deps.freeAddressDomain = graph_->config().freeAddressDomain;
  return ownedBy(std::make_unique<LarkspenAddressSectionModel>(std::move(deps)), section);
}
UsersTabModel* AppEntry::usersTab(QObject* tab) {
  UsersTabDeps deps;
  AppGraph* graph = graph_;
  TaskScope::Life life = scope_.life();
  deps.controller = whileAlive(life, graph, graphSettings);
  // Listens to the separate events object and not to the settings controller, because the
  // controller is the very thing that gets replaced and a connection to it would vanish with the
  // old one. Once this entry's life has ended no connection is made.
  deps.watchReplaced = [graph, life](QObject* context, std::function<void()> replaced) {
    if (life)
      connect(&graph->settings().settingsControllerEvents(), &SettingsControllerEvents::replaced, context,
              std::move(replaced));
  };
  deps.notices = &graph_->notices();
  deps.clipboard = whileAlive(life, graph, graphClipboard);
  return ownedBy(std::make_unique<UsersTabModel>(std::move(deps)), tab);
}
AccessRequestDialogModel* AppEntry::accessRequestDialog(const QVariantMap& data, QObject* dialog) {
  return ownedBy(graph_->adminPanel().makeAccessRequestDialogModel(data), dialog);
}
AccessRequestPrompt* AppEntry::accessRequests() const {
  return graph_ ? cppOwned(&graph_->adminPanel().accessRequestPrompt()) : nullptr;
}

// NAS updates
UpdateController* AppEntry::update() const { return &graph_->update().updateController(); }
// Also makes the update controller if it does not exist yet, because the tag is built over it.
UpdatePopupTag* AppEntry::updatePopup() const { return &graph_->update().updatePopupTag(); }
ApkUpdateProvider* AppEntry::apkUpdate() const { return &graph_->update().apkUpdate(); }
NotificationsController* AppEntry::notifications() const { return &graph_->notifications().notificationsController(); }
PushOpener* AppEntry::pushOpener() const { return &graph_->pushOpener(); }
NotificationsPanelRequests* AppEntry::notificationsPanel() const { return &graph_->notificationsPanelRequests(); }
QString AppEntry::relativeTimeLabel(const QDateTime& time) const {
  // The lk:: is needed because the plain name would find this member function and not the free
  // one. The current time comes from the graph's timers, so the label follows the same clock as
  // the rest of the graph.
  return lk::relativeTimeLabel(time, graph_->timers().now());
}

PlayerController* AppEntry::videoPlayer() const { return &graph_->player().videoPlayer(); }  // video player

// background audio
AudioPlaybackController* AppEntry::audioPlayback() const { return &graph_->audio().audioPlayback(); }
LocalSongController* AppEntry::localSong() const { return &graph_->audio().localSong(); }  // local song
// local song bar
LocalSongBarModel* AppEntry::localSongBar(QObject* bar) {
  return ownedBy(std::make_unique<LocalSongBarModel>(graph_->audio().localSongBarDeps()), bar);
}

// drive mounting
MountController* AppEntry::mount() const { return &graph_->mount().mountController(); }
MountAskPrompt* AppEntry::mountAsk() const { return &graph_->mount().mountAskPrompt(); }
MediaLibrary* AppEntry::media() const { return &graph_->media().mediaLibrary(); }  // media library
// albums
MediaAlbums* AppEntry::albums() const { return &graph_->media().mediaAlbums(); }
GalleryController* AppEntry::gallery() const { return &graph_->media().galleryController(); }  // photo timeline
// photo map
MediaGeoPoints* AppEntry::geoPoints() const { return &graph_->media().mediaGeoPoints(); }
QString AppEntry::mapTileBase() const { return graph_->config().tileBaseUrl; }
QString AppEntry::webAppBase() const { return graph_->config().webAppBaseUrl; }  // feature report

// favourites and folder media
FavouritesController* AppEntry::favourites() const { return &graph_->media().favouritesController(); }

ControllerWatchHandle* AppEntry::folderMedia(const QString& folderId, const QString& mediaClass, bool includeAll,
                                             QObject* page) {
  // Folder, media class and includeAll together form the key, so the same folder with another
  // class or another includeAll is a different watch. The page owns the returned handle and not
  // the controller behind it.
  const FolderMediaKey key{folderId, mediaClassFromName(mediaClass), includeAll};
  return cppOwned(ControllerWatchHandle::hold<FolderMediaKey, FolderMediaController>(
      graph_->media().folderMedia().watch(key), page));
}

// media folders row
ControllerWatchHandle* AppEntry::mediaFolders(const QString& mediaClass, QObject* holder) {
  return cppOwned(ControllerWatchHandle::hold<std::optional<MediaClass>, MediaFoldersController>(
      graph_->media().mediaFolders().watch(mediaClassFromName(mediaClass)), holder));
}

void AppEntry::invalidateMediaFolders() const { graph_->media().invalidateMediaFolders(); }

DetailsController* AppEntry::details(const QString& entryId, QObject* owner) {
  return ownedBy(graph_->files().makeDetailsController(entryId), owner);
}

AclEditorController* AppEntry::aclEditor(const QString& folderId, QObject* owner) {
  return ownedBy(graph_->files().makeAclEditorController(folderId), owner);
}

FileActions* AppEntry::fileActions(QObject* owner) { return ownedBy(graph_->files().makeFileActions(), owner); }

// open dispatcher, local files
OpenRequests* AppEntry::openRequests() const { return &graph_->open().openRequests(); }

// Null until the reporter is installed, and for the whole session when installation failed. The
// pointer comes out of a smart pointer the reporter keeps, so QML must not take it over.
BugReportController* AppEntry::bugReport() const {
  if (!LarkspenBugReport::isInstalled()) return nullptr;
  return cppOwned(LarkspenBugReport::controller().get());
}

// The registry and the viewer scope are passed as references that must outlive the model; both
// belong to the graph, which goes after the pages. The route function turns a file's kind into its
// viewer path: a pdf with id 7 gives mediaPdfPath("7").
LocalOpenScreenModel* AppEntry::localOpenScreen(const QString& token, QObject* page) {
  auto path = [](OpenKind kind, const QString& id) {
    switch (kind) {
      case OpenKind::video:
        return AppRoutes::mediaVideoPath(id);
      case OpenKind::audio:
        return AppRoutes::mediaAudioPath(id);
      case OpenKind::pdf:
        return AppRoutes::mediaPdfPath(id);
      // Images use the general viewer after the switch. The model promises not to ask for none,
      // which is listed beside it so that the switch names these kinds without a default and the
      // compiler can warn when one is added.
      case OpenKind::image:
      case OpenKind::none:
        break;
    }
    return AppRoutes::mediaViewerPath(id);
  };
  return ownedBy(std::make_unique<LocalOpenScreenModel>(token, graph_->open().localOpenRegistry(),
                                                        graph_->open().viewerScope(), path),
                 page);
}

// video screen
VideoPlayerScreenModel* AppEntry::videoPlayerScreen(const QString& fileId, QObject* page) {
  return ownedBy(std::make_unique<VideoPlayerScreenModel>(fileId, graph_->player().videoScreenDeps()), page);
}

// audio screen
AudioPlayerScreenModel* AppEntry::audioPlayerScreen(const QString& fileId, QObject* page) {
  return ownedBy(std::make_unique<AudioPlayerScreenModel>(fileId, graph_->audio().audioScreenDeps()), page);
}

// image carousel
ImageCarouselController* AppEntry::imageCarousel(const QString& fileId, QObject* page) {
  ImageCarouselDeps deps = graph_->media().imageCarouselDeps();
  // Wraps a client in a QObject, since a plain shared pointer cannot be passed through QML as an
  // object. The handle shares ownership of the client and is deleted with the parent it is given.
  deps.clientHandles = [](std::shared_ptr<HttpClient> client, QObject* parent) -> QObject* {
    return new HttpClientHandle(std::move(client), parent);
  };
  return ownedBy(std::make_unique<ImageCarouselController>(fileId, std::move(deps)), page);
}

// PDF viewer
PdfViewerModel* AppEntry::pdfViewer(const QString& fileId, QObject* page) {
  return ownedBy(std::make_unique<PdfViewerModel>(fileId, graph_->pdf().pdfViewerDeps()), page);
}

// Sign-in steps.

namespace {

// Adds the copy action to the shared TOTP dependencies. The closure owns a share of the clipboard,
// so copying works for as long as the flow keeps it. Only the set-up flow goes through here; the
// verify flow takes the dependencies as the auth module gives them.
TotpFlowDeps withClipboard(TotpFlowDeps deps, std::shared_ptr<Clipboard> clipboard) {
  deps.copyText = [clipboard = std::move(clipboard)](QString text) { clipboard->setText(text); };
  return deps;
}

}  // namespace

PhoneEntryFlow* AppEntry::phoneEntryFlow(QObject* page) {
  return cppOwned(new PhoneEntryFlow(graph_->auth().phoneFlowDeps(), page));
}
OtpFlow* AppEntry::otpFlow(QObject* page) { return cppOwned(new OtpFlow(graph_->auth().phoneFlowDeps(), page)); }
ProfileCompletionFlow* AppEntry::profileCompletionFlow(QObject* page) {
  return cppOwned(new ProfileCompletionFlow(graph_->auth().profileFlowDeps(), page));
}
TotpSetupFlow* AppEntry::totpSetupFlow(QObject* page) {
  return cppOwned(new TotpSetupFlow(withClipboard(graph_->auth().totpFlowDeps(), graph_->clipboard()), page));
}
TotpVerifyFlow* AppEntry::totpVerifyFlow(QObject* page) {
  return cppOwned(new TotpVerifyFlow(graph_->auth().totpFlowDeps(), page));
}

// discovery
DiscoveryScreenFlow* AppEntry::discoveryScreenFlow(QObject* page) {
  return cppOwned(new DiscoveryScreenFlow(graph_->discovery().screenDeps(), page));
}

RecoveryScreenFlow* AppEntry::recoveryScreenFlow(QObject* page) {
  return cppOwned(new RecoveryScreenFlow(recoveryRouteInputs(graph_->discovery().recoveryRouteDeps()), page));
}

DeviceConnectFlow* AppEntry::deviceConnectFlow(QObject* page) {
  return cppOwned(new DeviceConnectFlow(graph_->discovery().screenDeps(), page));
}

QrScanFlow* AppEntry::qrScanFlow(QObject* page) {
  QrScanFlowDeps deps;
  // Taken now: the page may outlive the graph's modules at shut-down.
  std::shared_ptr<QrScanner> scanner = graph_->discovery().qrScanner();
  deps.scanner = [scanner] { return scanner; };
  // The router is watched and not kept alive, unlike the scanner above, so closing the page after
  // the router has gone simply does nothing.
  QPointer<Router> router = &graph_->router();
  deps.closeRoute = [router] {
    if (router) router->pop();
  };
  return cppOwned(new QrScanFlow(std::move(deps), page));
}

ControllerWatchHandle* AppEntry::localClaimInfo(QObject* page) {
  // There is only one claim info and so no real key; std::monostate fills the key's place in the
  // handle's template. The account deletion handle below does the same.
  return cppOwned(ControllerWatchHandle::hold<std::monostate, LocalClaimInfoController>(
      graph_->discovery().localClaimInfo().watch(), page));
}

// account deletion
DeleteAccountLinkOpener* AppEntry::deleteAccountLink() const { return &graph_->accountDeletion().deleteAccountLink(); }

ControllerWatchHandle* AppEntry::deleteAccount(QObject* page) {
  return cppOwned(ControllerWatchHandle::hold<std::monostate, DeleteAccountController>(
      graph_->accountDeletion().deleteAccount().watch(), page));
}

PhoneReauthPanelModel* AppEntry::phoneReauth(QObject* panel) {
  return cppOwned(new PhoneReauthPanelModel(graph_->accountDeletion().phoneReauthDeps(), panel));
}

// unlock dialog
E2eeUnlockDialogModel* AppEntry::e2eeUnlock(QObject* dialog) {
  return cppOwned(new E2eeUnlockDialogModel(graph_->e2ee().unlockDeps(), dialog));
}

LockAccountContent* AppEntry::lockAccountContent(const QString& notificationId, const QString& nasId, QObject* owner) {
  // QML sends an empty string when no NAS is named. It becomes nullopt here, so the content does
  // not mistake it for a NAS whose id is empty.
  return cppOwned(new LockAccountContent(graph_->accountLockService(), notificationId,
                                         nasId.isEmpty() ? std::nullopt : std::optional<QString>(nasId), owner));
}

E2eePhoneRecoveryPanelModel* AppEntry::e2eePhoneRecovery(QObject* panel) {
  return cppOwned(new E2eePhoneRecoveryPanelModel(graph_->e2ee().phoneRecoveryDeps(), panel));
}

E2eeUnlockPrompt* AppEntry::e2eeUnlockPrompt() const { return &graph_->e2ee().unlockPrompt(); }

// encryption set-up
E2eeSetupScreenModel* AppEntry::e2eeSetupScreen(const QVariant& extra, QObject* page) {
  // Stays empty when the route's extra carries no request, that is when nobody waits for the
  // outcome. With request 4 in the extra, completing the set-up calls answer(4, true) on the
  // requests object, if that still exists.
  std::function<void(bool)> answer;
  if (const std::optional<int> request = E2eeSetupRequests::requestIn(extra)) {
    QPointer<E2eeSetupRequests> requests = &graph_->e2ee().setupRequests();
    answer = [requests, id = *request](bool completed) {
      if (requests) requests->answer(id, completed);
    };
  }
  return cppOwned(new E2eeSetupScreenModel(graph_->e2ee().unlockDeps(), std::move(answer), page));
}

E2eeChangePassphraseModel* AppEntry::e2eeChangePassphrase(QObject* dialog) {
  return cppOwned(new E2eeChangePassphraseModel(graph_->e2ee().unlockDeps(), dialog));
}

// sharing controller, public link dialog
SharingController* AppEntry::sharing() const { return &graph_->sharing().sharingController(); }

ShareDialogModel* AppEntry::shareDialog(const QString& fileId, const QString& fileName, bool isFolder,
                                        QObject* dialog) {
  return cppOwned(new ShareDialogModel(graph_->sharing().shareDialogDeps(), fileId, fileName, isFolder, dialog));
}

ShareDialogRequests* AppEntry::shareDialogRequests() const { return &graph_->sharing().shareDialogRequests(); }

// member dialog, invite link screen
ShareWithUserDialogModel* AppEntry::shareWithUserDialog(const QString& folderId, const QString& folderName,
                                                        QObject* dialog) {
  return cppOwned(new ShareWithUserDialogModel(shareWithUserDepsOf(graph_->sharing()), folderId, folderName, dialog));
}

InviteLinkModel* AppEntry::inviteLink(QObject* page) {
  return cppOwned(new InviteLinkModel(inviteLinkDepsOf(graph_->sharing()), page));
}

// trash screen
TrashScreenModel* AppEntry::trashScreen(QObject* page) {
  SharingModule& sharing = graph_->sharing();
  TrashScreenDeps deps;
  deps.controller = &sharing.sharingController();
  deps.timers = &graph_->timers();
  deps.notices = &graph_->notices();
  // Asked at each use, so the screen does not rely on the role that held when it was opened. The
  // captured reference points at the graph's sharing module, not at a local object.
  deps.currentRole = [&sharing] { return sharing.currentRole(); };
  deps.ensureUnlocked = graph_->seams().ensureE2eeUnlocked;
  return ownedBy(std::make_unique<TrashScreenModel>(std::move(deps)), page);
}

// share landing
ShareLandingController* AppEntry::shareLanding(const QString& token, const QVariant& extra, int routeKey,
                                               QObject* page) {
  // Goes back to one route entry by its key and not by a count of pops, so it does not matter how
  // many pages were opened on top in the meantime.
  auto closeAbove = [router = QPointer<Router>(&graph_->router()), routeKey] {
    if (router) router->popTo(routeKey);
  };
  ShareLandingController* landing =
      ownedBy(shareLandingFromRoute(token, extra, graph_->sharing(), graph_->timersShared(), std::move(closeAbove),
                                    graph_->openSwitches().opensInInstalledApp),
              page);
  // Connected once the landing exists, with the landing as receiver, so a sign-in or sign-out
  // while the page is open refreshes it and the connection ends with the page.
  connect(&graph_->auth().authController(), &AuthController::stateChanged, landing,
          &ShareLandingController::refreshSignedIn);
  return landing;
}

// shared file viewer
ShareFileViewerModel* AppEntry::shareFileViewer(const QString& kind, const QString& contentUrl, QObject* viewer) {
  ShareFileViewerDeps deps{graph_->timersShared(), graph_->phonePdf(), {}};
  return ownedBy(std::make_unique<ShareFileViewerModel>(kind, contentUrl, std::move(deps)), viewer);
}

PlayerController* AppEntry::sharePlayer(QObject* viewer) {
  // A player of its own, separate from the one videoPlayer returns and deleted with the viewer, so
  // playing a shared file leaves the main player's state alone.
  return ownedBy(std::make_unique<PlayerController>(graph_->player().playerPlatformFactory()), viewer);
}

// saving a shared album
namespace {
// Keeps the browse of the moment alive while its listing runs.
QCoro::Task<QList<DestinationFolder>> listDestination(std::shared_ptr<DestinationBrowse> browse, QString driveId,
                                                      std::optional<QString> parentId) {
  auto listing = browse->list(std::move(driveId), std::move(parentId));
  QList<DestinationFolder> folders = co_await std::move(listing);
  co_return folders;
}
}  // namespace

AlbumImportSheetModel* AppEntry::albumImportSheet(const QString& link, QObject* sheet) {
  SharingModule* sharing = &graph_->sharing();
  PhoneBackupModule* backup = &graph_->phoneBackup();
  AlbumImportSheetDeps deps;
  deps.repository = sharing->albumImportRepository();
  deps.activeNasName = [sharing] { return sharing->albumImportActiveNasName(); };
  // These are the same lists that the album imports section reads, so an import begun in this
  // sheet makes them load again there.
  deps.importsChanged = [sharing] { sharing->albumImports().invalidateAll(); };
  deps.drives = [backup] { return backup->readPhoneBackupDrives(); };
  deps.folders = [backup](QString driveId, std::optional<QString> parentId) {
    // The browse is asked for at each listing and not stored in the closure, so a listing started
    // after it was replaced uses the new one, while one still running keeps the old one alive.
    return listDestination(backup->destinationBrowse(), std::move(driveId), std::move(parentId));
  };
  return ownedBy(std::make_unique<AlbumImportSheetModel>(link, std::move(deps)), sheet);
}

// album imports, link analytics
AlbumImportsSection* AppEntry::albumImportsSection(QObject* section) {
  SharingModule& sharing = graph_->sharing();
  ConnectionManager* connections = &graph_->connectionManager();
  AlbumImportsSectionDeps deps;
  deps.timers = &graph_->timers();
  deps.lists = &sharing.albumImports();
  deps.repository = sharing.albumImportRepository();
  deps.activeUrl = [connections = QPointer<ConnectionManager>(connections)] {
    // Without a connection manager the address is an empty string, the same kind of value the
    // section gets in normal use, so it needs no special case for shut-down.
    return connections ? connections->activeUrl() : QString();
  };
  deps.notices = &graph_->notices();
  deps.openFolder = [router = QPointer<Router>(&graph_->router())](const QString& folderId) {
    if (router) router->push(AppRoutes::filesFolderPath(folderId));
  };
  AlbumImportsSection* made = ownedBy(std::make_unique<AlbumImportsSection>(std::move(deps)), section);
  connect(&graph_->realtimeSignals(), &RealtimeSignals::albumImportEventsChanged, made,
          &AlbumImportsSection::progressEvent);
  // A change of connection state counts as a possible change of address; the section reads the
  // current one through the activeUrl closure set above.
  connect(connections, &ConnectionManager::stateChanged, made, &AlbumImportsSection::activeUrlChanged);
  // The progress events come while the active NAS's event stream runs.
  made->holdWhileShown(std::shared_ptr<RealtimeEvents::Listening>(graph_->realtimeEvents().listen()));
  return made;
}

ShareAnalyticsController* AppEntry::shareAnalytics(const QString& linkId, const QString& fileName, QObject* page) {
  return ownedBy(std::make_unique<ShareAnalyticsController>(linkId, fileName, graph_->sharing().sharingRepository()),
                 page);
}

// sharing screen
SharedWithMeScreenModel* AppEntry::sharedWithMeScreen(QObject* page) {
  SharingModule& sharing = graph_->sharing();
  SharedWithMeScreenDeps deps;
  deps.controller = &sharing.sharingController();
  deps.notices = &graph_->notices();
  deps.timers = &graph_->timers();
  deps.clipboard = whileAlive(scope_.life(), graph_, graphClipboard);
  deps.shareLinkBuilder = sharing.shareLinkBuilder();
  deps.albumImports = sharing.albumImportRepository();
  deps.signedIn = sharing.albumImportSignedInReader();
  QPointer<Router> router(&graph_->router());
  deps.openLanding = [router](const QString& origin, const QString& token) {
    // The token is part of the path while the origin travels beside it as the route's extra. Token
    // ab12 opens /s/ab12, and without the extra the landing would not learn which origin the link
    // came from.
    if (router) router->push(QStringLiteral("/s/") + token, ShareLandingExtra{origin}.toVariant());
  };
  deps.openAnalytics = [router](const QString& linkId, const QString& fileName) {
    if (router) router->push(AppRoutes::shareAnalyticsPath(linkId, fileName));
  };
  return ownedBy(std::make_unique<SharedWithMeScreenModel>(std::move(deps)), page);
}

// selective sync picker, conflicts screen
SelectiveSyncPicker* AppEntry::selectiveSyncPicker(QObject* page) {
  FilesController* files = &graph_->files().filesController();
  SelectiveSyncPicker::Deps deps;
  // Entries, folder id and drive label are taken from one state object in one go, so they belong
  // to the same folder. The listing is empty once the files controller is gone.
  deps.listing = [files = QPointer<FilesController>(files)] {
    if (!files) return BrowserListing{};
    const FilesState& state = files->state();
    return BrowserListing{state.entries, state.currentFolderId, state.driveLabel};
  };
  deps.enrollment = &graph_->sync().syncEnrollmentController();
  deps.notices = &graph_->notices();
  SelectiveSyncPicker* made = ownedBy(std::make_unique<SelectiveSyncPicker>(std::move(deps)), page);
  // The picker keeps no connection to the files controller itself: this signal only tells it to
  // ask the listing closure again.
  connect(files, &FilesController::stateChanged, made, &SelectiveSyncPicker::listingChanged);
  return made;
}

ConflictResolutionController* AppEntry::conflictResolution(const QString& syncFolderId, const QString& folderFileId,
                                                           QObject* page) {
  AppGraph* graph = graph_;  // outlives every page
  ConflictResolutionController::Deps deps;
  deps.repository = [graph] { return graph->sync().syncRepository(); };
  deps.files = [graph] { return graph->files().filesRepository(); };
  // Goes through the sync agent and not the repository, so the agent learns which content won and
  // can take it over locally. Checksum, path and folder id are passed through unchanged.
  deps.adoptWinner = [graph](QString checksum, QString path, QString folderId) {
    return graph->sync().syncAgent().adoptConflictWinner(std::move(checksum), std::move(path), std::move(folderId));
  };
  deps.notices = &graph_->notices();
  return ownedBy(
      std::make_unique<ConflictResolutionController>(SyncFolder{syncFolderId, folderFileId, true}, std::move(deps)),
      page);
}

// The graph keeps both controllers: QML never takes them over.
SyncPairsController* AppEntry::syncPairs() {
  return graph_ ? cppOwned(&graph_->sync().syncPairsController()) : nullptr;
}

SyncStatusController* AppEntry::syncStatus() {
  return graph_ ? cppOwned(&graph_->sync().syncStatusController()) : nullptr;
}

QObject* AppEntry::syncStatusEvents(QObject* page) {
  if (!graph_) return nullptr;
  // The page owns only the watch, so following the events ends when the page closes, while the
  // status controller it feeds stays with the graph.
  return ownedBy(
      std::make_unique<SyncStatusEventWatch>(&graph_->realtimeEvents(), &graph_->sync().syncStatusController()), page);
}

// offline screens
namespace {
// Turns a task with a decision into one without: the screens only wait for the question to be
// finished and do not see the answer. The task is taken by value so the frame owns it while
// waiting.
QCoro::Task<void> preflightDone(QCoro::Task<DirtyDataDecision> asking) { co_await std::move(asking); }
// A task that is already finished, for the paths where there is nothing to ask or to do.
QCoro::Task<void> noPreflight() { co_return; }

// Shared by the offline files, settings card and retention models, so they work on the same
// settings, store and notices. The module pointer is captured as it is, because the graph owns the
// module and outlives the pages.
OfflineScreenDeps offlineScreenDeps(AppGraph& graph) {
  OfflineModule* offline = &graph.offline();
  OfflineScreenDeps deps;
  deps.settings = &offline->offlineSettings();
  // A function and not a pointer like the settings and the store, because invalidateController
  // below discards the controller. A stored pointer would dangle after that, while this one gets
  // the new controller.
  deps.controller = [offline] { return &offline->offlineController(); };
  deps.store = &offline->offlineStore();
  deps.editHandoff = &offline->offlineEditHandoff();
  deps.notices = &graph.notices();
  deps.viewerScope = &graph.open().viewerScope();
  QPointer<Router> router(&graph.router());
  deps.push = [router](const QString& location) {
    if (router) router->push(location);
  };
  // Built with LK_OFFLINE_GATES, the returned task ends only when the preflight gate has been
  // answered. Without it the task is already finished and the caller goes on at once.
  deps.preflight = [offline](QQuickItem* context) -> QCoro::Task<void> {
#if LK_OFFLINE_GATES
    return preflightDone(offline->presentDestructivePreflightGate(context));
#else
    Q_UNUSED(context);
    return noPreflight();
#endif
  };
  deps.clearOfflineData = [offline] { return offline->clearOfflineData(); };
  deps.invalidateController = [offline] { offline->invalidateOfflineController(); };
  deps.dormantNamespaces = [offline] { return offline->dormantNamespaces(); };
  UserNamespace* names = &graph.userNamespace();
  deps.reclaimSlug = [offline, names](QString slug) -> QCoro::Task<void> {
    // A slug of our own listing, but it names a folder: only one plain name below the
    // per-user root ("x/../.." would reach the unbound store's copies).
    if (!isPathSegment(slug) || slug.contains(u'/')) return noPreflight();
    // Reached only with a single plain name. A slug such as a/b was turned away above with a
    // finished task, so the caller sees no error and nothing is reclaimed.
    return offline->reclaimCleanEntries(names->dirForSlug(slug));
  };
  deps.rescueOutcome = [offline] { return offline->offlineRescueOutcome(); };
  return deps;
}
}  // namespace

OfflineFilesModel* AppEntry::offlineFiles(QObject* page) {
  QPointer<Router> router(&graph_->router());
  OfflineFilesModel::PushViewer pushViewer = [router](OpenKind kind, const QString& fileId) {
    // A file without a viewer opens nothing, and neither does a tap after the router has gone.
    if (!router || kind == OpenKind::none) return;
    // The last branch takes whatever is left, which today means images. A new kind would silently
    // land in the image viewer, so this chain and the switch in localOpenScreen have to be changed
    // together.
    router->push(kind == OpenKind::video   ? AppRoutes::mediaVideoPath(fileId)
                 : kind == OpenKind::audio ? AppRoutes::mediaAudioPath(fileId)
                 : kind == OpenKind::pdf   ? AppRoutes::mediaPdfPath(fileId)
                                           : AppRoutes::mediaViewerPath(fileId));
  };
  return ownedBy(std::make_unique<OfflineFilesModel>(offlineScreenDeps(*graph_), std::move(pushViewer)), page);
}

OfflineSettingsCardModel* AppEntry::offlineSettingsCard(QObject* card) {
  return ownedBy(std::make_unique<OfflineSettingsCardModel>(offlineScreenDeps(*graph_)), card);
}

OfflineRetentionModel* AppEntry::offlineRetention(QObject* page) {
  return ownedBy(std::make_unique<OfflineRetentionModel>(offlineScreenDeps(*graph_)), page);
}

// backup screens
namespace {
// Gives the backup screens their common dependencies. Navigation goes through a watched router, so
// a call after shut-down does nothing; push lays a page on top, while go moves to a location and
// pop leaves the current page.
BackupScreenDeps backupScreenDeps(AppGraph& graph) {
  BackupScreenDeps deps;
  deps.module = &graph.phoneBackup();
  deps.notices = &graph.notices();
  QPointer<Router> router(&graph.router());
  deps.push = [router](const QString& location, const QVariant& extra) {
    if (router) router->push(location, extra);
  };
  deps.go = [router](const QString& location) {
    if (router) router->go(location);
  };
  deps.pop = [router] {
    if (router) router->pop();
  };
  // Fires on any state change of the settings controller and not just when the member id differs,
  // so a receiver that cares must compare the id itself.
  deps.watchMemberId = [&graph](QObject* context, std::function<void()> changed) {
    QObject::connect(&graph.settings().settingsController(), &SettingsController::stateChanged, context,
                     std::move(changed));
  };
  return deps;
}
}  // namespace

BackupsListModel* AppEntry::backupsList(QObject* page) {
  return ownedBy(std::make_unique<BackupsListModel>(backupScreenDeps(*graph_)), page);
}

AlbumPickerModel* AppEntry::albumPicker(QObject* page) {
  return ownedBy(std::make_unique<AlbumPickerModel>(backupScreenDeps(*graph_)), page);
}

// A route opened without a draft, or with an extra that does not hold one, still gets a screen: it
// starts from a default BackupDraft instead of failing.
DestinationScreenModel* AppEntry::destinationScreen(const QVariant& extra, QObject* page) {
  // Only the draft's sources and settings are read.
  const BackupDraft draft = backupDraftFromExtra(extra).value_or(BackupDraft{});
  return ownedBy(std::make_unique<DestinationScreenModel>(backupScreenDeps(*graph_), draft), page);
}

FolderHandoffModel* AppEntry::folderHandoff(QObject* page) {
  return ownedBy(std::make_unique<FolderHandoffModel>(backupScreenDeps(*graph_)), page);
}

BackupDetailModel* AppEntry::backupDetail(const QString& id, QObject* page) {
  return ownedBy(std::make_unique<BackupDetailModel>(backupScreenDeps(*graph_), id), page);
}

ReviewScreenModel* AppEntry::reviewDeleted(const QString& id, QObject* page) {
  return ownedBy(std::make_unique<ReviewScreenModel>(backupScreenDeps(*graph_), id), page);
}

LeftOutScreenModel* AppEntry::leftOutScreen(const QString& id, QObject* page) {
  return ownedBy(std::make_unique<LeftOutScreenModel>(backupScreenDeps(*graph_), id), page);
}

// One loader per item, deleted with it, so thumbnails scrolled out of a list do not leave their
// loaders behind. The photo library itself is shared from the backup module.
AssetThumbnailLoader* AppEntry::assetThumbnail(QObject* item) {
  return ownedBy(std::make_unique<AssetThumbnailLoader>(graph_->phoneBackup().photoLibrary()), item);
}

// Only the exact value 1 counts; true, yes or an unset variable give false.
bool AppEntry::galleryRequested() const { return qEnvironmentVariable("LARKSPEN_GALLERY") == QLatin1String("1"); }

}  // namespace lk
