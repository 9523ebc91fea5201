#pragma once

// The graph set-up the page tests share: the Larkspen QML module kept linked, the
// overrides every page starts from, and the owner signed in on a fake NAS that is
// the active NAS on the LAN.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_graph.h"
#include "core/account/account_card_store.h"
#include "core/channels/method_channel.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/fake_nas.h"
#include "features/auth/auth_controller.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

void qml_register_types_Larkspen();

namespace lk::test {

// The account card as a page test seeds it (AppGraph::Overrides::accountCardStore);
// a read can fail. Removals are not written.
class SeededCardStore final : public AccountCardStore {
public:
  std::optional<AccountCard> card;
  bool fails = false;
  QCoro::Task<CardReadResult> readDetailed(bool) override {
    if (fails) throw std::runtime_error("the card is out of reach");
    CardReadResult result;
    result.authoritative = true;
    result.card = card;
    co_return result;
  }
  QCoro::Task<bool> upsertNas(CardNasEntry entry, bool makeActive) override {
    card = card_changes::upsertNas(card.value_or(AccountCard()), entry, makeActive);
    co_return true;
  }
  QCoro::Task<bool> removeNas(QString) override { co_return false; }
  QCoro::Task<bool> writeProfile(CardProfile) override { co_return false; }
  QCoro::Task<void> clearLocal() override { co_return; }
};

// Keeps the module's registration linked in (call from SetUpTestSuite).
inline void keepLarkspenModule() {
  volatile auto registration = &qml_register_types_Larkspen;
  Q_UNUSED(registration);
}

// A page test suite's set-up: the application's style and the module kept linked.
inline void prepareStyledPageSuite() {
  useLarkspenStyle();
  keepLarkspenModule();
}

// Virtual time, the test's messenger, secure storage in memory, the folders in dir and
// no NAS on this computer.
inline AppGraph::Overrides pageOverrides(std::shared_ptr<VirtualTimerSource> timers, QObject* messenger,
                                         const QString& dir) {
  AppGraph::Overrides overrides;
  overrides.timers = std::move(timers);
  overrides.messenger = messenger;
  overrides.secureStorage = std::make_shared<MemorySecureStorage>();
  overrides.paths = std::make_shared<FixedAppPaths>(dir);
  // This computer's NAS at a port nothing answers on, held by this test.
  overrides.localNas = LocalNasEndpoint{QStringLiteral("127.0.0.1"), {fakes::closedLoopbackPort()}};
  return overrides;
}

// The graph built from the overrides, handed to the engine's LarkspenApp.
inline AppGraph* providePageGraph(QQmlEngine& engine, AppGraph::Overrides overrides) {
  auto graph = std::make_unique<AppGraph>(std::move(overrides));
  AppGraph* raw = graph.get();
  AppEntry::provideGraph(engine, std::move(graph));
  return raw;
}

// The NAS's tokens of that user of the fake saved under its device id.
inline void saveTokensOf(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers, const std::string& userId) {
  const auto pair = nas.signIn(userId);
  runTaskVirtual(
      graph.nasTokenStore()->save(QString::fromStdString(nas.deviceId()), QString::fromStdString(pair.accessToken),
                                  QString::fromStdString(pair.refreshToken)),
      timers, 300);
}

// The NAS's tokens of a new user saved under its device id (the fake's user id back).
inline std::string signInAs(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers, const std::string& email,
                            const std::string& name, const std::string& role) {
  const auto user = nas.addUser(email, name, role);
  saveTokensOf(graph, nas, timers, user.id);
  return user.id;
}
inline std::string signInOwner(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers) {
  return signInAs(graph, nas, timers, "owner@example.test", "Owner", "owner");
}

// A card with this NAS as its only and active entry, in the given role (and name).
inline AccountCard activeNasCard(fakes::FakeNas& nas, const QString& role, const QString& name = {}) {
  CardNasEntry entry;
  entry.deviceId = QString::fromStdString(nas.deviceId());
  entry.name = name;
  entry.role = role;
  AccountCard card;
  card.nases = {entry};
  card.activeDeviceId = entry.deviceId;
  return card;
}
inline void seedActiveNas(SeededCardStore& cards, fakes::FakeNas& nas, const QString& role, const QString& name = {}) {
  cards.card = activeNasCard(nas, role, name);
}

// The NAS as the active one, on the LAN (under that name, if given).
inline void activateOnLan(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers,
                          const QString& deviceName = {}) {
  ConnectionProfile profile;
  profile.deviceId = QString::fromStdString(nas.deviceId());
  profile.deviceName = deviceName;
  profile.lan.ips = {QString::fromStdString(nas.server().host())};
  profile.lan.port = nas.port();
  runTaskVirtual(graph.connectionManager().configure(profile), timers, 300);
}

// Screenshots of the page in light and dark at 1280 x 800 and 900 x 700 (or the sizes
// given), named "<name>-<light|dark>-<w>x<h>"; settle() runs after each change. Ends in
// light at 1280 x 800.
template <typename Harness, typename Settle>
void pageShots(Harness& harness, QQuickItem* root, const QString& name, Settle settle,
               const QList<QSize>& sizes = {QSize(1280, 800), QSize(900, 700)}) {
  for (const int mode : {1, 2}) {
    harness.setThemeMode(mode);
    // The theme blends into the new mode over a few frames: shoot once it is there.
    waitUntil([&] { return !harness.theme()->property("animating").toBool(); }, 3000);
    for (const QSize size : sizes) {
      harness.window()->resize(size);
      root->setSize(size);
      settle();
      EXPECT_FALSE(harness
                       .saveScreenshot(QStringLiteral("%1-%2-%3x%4")
                                           .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                           .arg(size.width())
                                           .arg(size.height()))
                       .isEmpty())
          << name.toStdString();
    }
  }
  harness.setThemeMode(1);
  harness.window()->resize(1280, 800);
  root->setSize(QSizeF(1280, 800));
  settle();
}

// The window's notice area as the root window holds it, for a test page.
inline constexpr char kNoticeAreaQml[] = R"(
    AppSnackBar {
        visible: LarkspenApp.notices.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(implicitWidth, holder.width - 32)
        message: LarkspenApp.notices.message
        actionLabel: LarkspenApp.notices.actionLabel
        onAction: LarkspenApp.notices.triggerAction()
    }
)";

// A test page: QtQuick, Larkspen, Larkspen.Theme and the page's imports, then the item
// "holder" with the body and the window's notice area above it.
inline QByteArray pageWithNotices(const char* imports, const char* body) {
  return QByteArray("import QtQuick\nimport Larkspen\nimport Larkspen.Theme\n") + imports +
         "\nItem {\n    id: holder\n" + body + kNoticeAreaQml + "}\n";
}

// The first visible item of that name in the window, else the first one: a page keeps
// hidden copies (a pager's neighbours, a faded-out view).
inline QQuickItem* visibleItemNamed(QQuickWindow* window, const QString& name) {
  const QList<QQuickItem*> found = findItems(window->contentItem(), name);
  for (QQuickItem* each : found)
    if (each->isVisible()) return each;
  return found.isEmpty() ? nullptr : found.front();
}

// One Tab stop: what took the focus and whether it showed the kit's focus ring.
struct FocusStop {
  QString name;
  bool ringShown = false;
};

// Whether a shown FocusRing sits in the item or among its children's.
inline bool showsFocusRing(QQuickItem* item) {
  if (!item) return false;
  if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("FocusRing")) && item->isVisible())
    return true;
  for (QQuickItem* child : item->childItems())
    if (showsFocusRing(child)) return true;
  return false;
}

// Presses Tab until the focus comes back to the first stop (or `limit` presses): each
// stop with its ring, the ring looked for in the control and beside it (in its parent).
inline std::vector<FocusStop> tabStops(QQuickWindow* window, int limit = 60) {
  std::vector<FocusStop> stops;
  QQuickItem* first = nullptr;
  for (int i = 0; i < limit; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    drainEvents();
    window->grabWindow();
    QQuickItem* focused = window->activeFocusItem();
    if (!focused || focused == window->contentItem()) continue;
    if (focused == first) break;
    if (!first) first = focused;
    QString name = focused->objectName();
    for (QQuickItem* up = focused->parentItem(); name.isEmpty() && up; up = up->parentItem()) name = up->objectName();
    stops.push_back({name + u'/' + QString::fromLatin1(focused->metaObject()->className()),
                     showsFocusRing(focused) || showsFocusRing(focused->parentItem())});
  }
  return stops;
}

// LarkspenApp's router and its pages, filling the window.
inline constexpr char kRouterView[] = R"(
import Larkspen
RouterView {
    anchors.fill: parent
    router: LarkspenApp.router
}
)";

// LarkspenApp's router with the real shell around its branches (the local song bar's
// home) and the window's side of an open, as the root window holds them.
inline constexpr char kShellRouterView[] = R"(
import QtQuick
import Larkspen
import Larkspen.Shell
import Larkspen.Open
Item {
    id: holder
    RouterView {
        anchors.fill: parent
        router: LarkspenApp.router
        shellFrame: Component {
            AppShell {
                animated: false
            }
        }
    }
    OpenCallerHost {
        context: holder
        requests: LarkspenApp.openRequests
    }
}
)";

// The host side of the incoming-files channel: nothing queued before the start.
inline QCoro::Task<ChannelResult> nothingPendingFiles(QString method) {
  if (method == QLatin1String("pendingFiles")) co_return ChannelResult::success(QStringList{});
  co_return ChannelResult::notImplemented();
}

// Waits (in real time) until condition holds, settling the page before each look.
template <typename Settle>
bool settleUntil(Settle settle, const std::function<bool()>& condition, int ms = 10000) {
  return waitUntil(
      [&] {
        settle();
        return condition();
      },
      ms);
}

// Signed in (phone verified), and kept so. No cloud user stands behind this state, so
// an auto-login check (the first one ending late on a loaded machine, or one a new NAS
// address starts) would put it back to signed out and the sign-in page in place of the
// page under test: what moves it away is undone. The tests using this never sign out.
// `status` firebaseOnly keeps the cloud-identity-only state the same way.
inline void markSignedIn(AppGraph& graph, AuthStatus status = AuthStatus::fullyAuthenticated) {
  AuthController& auth = graph.auth().authController();
  drainEvents();
  AuthState signedIn;
  signedIn.status = status;
  signedIn.phoneVerified = true;
  auth.setState(signedIn);
  QObject::connect(&auth, &AuthController::stateChanged, &auth, [&auth, signedIn] {
    if (auth.state().status != signedIn.status) auth.setState(signedIn);
  });
}

// The owner of nas signed in on its LAN route, the host answering that no incoming
// files wait.
inline void signInOnLanWithNothingPending(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers,
                                          MethodChannel& host) {
  signInOwner(graph, nas, timers);
  activateOnLan(graph, nas, timers);
  markSignedIn(graph);
  host.setMethodCallHandler([](const QString& method, const QVariant&) { return nothingPendingFiles(method); });
  graph.incoming().installIncomingFiles({});
}

// A page test's harness and what its tests do with the page in the window: find an item
// by name, read it, tap it, settle, wait, shoot. A page that settles, finds its items or
// brings them into view its own way overrides settle(), item() or reveal().
class PageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { prepareStyledPageSuite(); }

  virtual void settle() {
    drainEvents();
    harness_.frame();
  }
  virtual QQuickItem* item(const QString& name) const { return visibleItemNamed(harness_.window(), name); }
  // Scrolls the item into view before a tap by name: a tap outside the window is lost.
  virtual void reveal(QQuickItem*) {}
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // The property as text, "<none>" when no such item is there.
  QString prop(const QString& name, const char* property) const {
    QQuickItem* found = item(name);
    return found ? found->property(property).toString() : QStringLiteral("<none>");
  }
  QString text(const QString& name, const char* property = "text") const { return prop(name, property); }
  // The text of the item named inner inside the one named name ("<none>" when missing).
  QString textIn(const QString& name, const QString& inner) const {
    QQuickItem* outer = item(name);
    QQuickItem* found = outer ? findItem(outer, inner) : nullptr;
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }
  // A click in the item's middle, then settled.
  void tap(QQuickItem* target) {
    ASSERT_TRUE(target);
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && (!tapsShownOnly_ || target->isVisible())) << name.toStdString();
    reveal(target);
    tap(target);
  }
  // Real time: settled before each look.
  bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    return settleUntil([this] { settle(); }, condition, ms);
  }
  void shots(QQuickItem* root, const QString& name, const QList<QSize>& sizes = {QSize(1280, 800), QSize(900, 700)}) {
    pageShots(
        harness_, root, name, [this] { settle(); }, sizes);
  }
  void shots(const QString& name) { shots(root_, name); }
  virtual QObject* modal() { return harness_.findObject(QStringLiteral("appModal")); }
  // The modal shown in the window's content (a closing one may linger elsewhere), else any.
  QObject* modalInContent() const {
    for (QObject* o : harness_.window()->contentItem()->findChildren<QObject*>(QStringLiteral("appModal"))) return o;
    return harness_.findObject(QStringLiteral("appModal"));
  }
  void waitForModal() {
    ASSERT_TRUE(waitFor([this] { return modal() && modal()->property("opacity").toDouble() >= 1.0; }));
  }

  KitHarness harness_;
  QQuickItem* root_ = nullptr;
  // A tap by name on a hidden item fails (a page that keeps hidden copies may want it).
  bool tapsShownOnly_ = false;
};

}  // namespace lk::test
