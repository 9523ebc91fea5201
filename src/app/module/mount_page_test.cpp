/*
 * Runs the mount card and the "Mount as Drive?" prompt offscreen in both themes, with no real
 * drive mounted and no NAS contacted. The fixture builds two controllers: the graph's own, which
 * the card shows at first, and one over a fake mounter with three known NAS devices, which a test
 * hands to the page. A pass reads the card, asks the probe which devices answer and mounts those
 * through the fake mounter; the QML items then follow the controller's state. Tests therefore wait
 * for the state to settle and render a frame before they look at items. The prompt test needs
 * neither controller: it drives a MountAskPrompt of its own through the dialog.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QSet>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/storage/memory_secure_storage.h"
#include "features/mount/fake_native_mounter.h"
#include "features/mount/mount_ask_prompt.h"
#include "features/mount/mount_controller.h"
#include "features/mount/mount_credentials.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

// The card as the settings screen places it, over the controller the test hands in.
constexpr char kHostPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Mount
Item {
    id: host
    anchors.fill: parent
    property var mountController: LarkspenApp.mount
    MountStatusTile {
        x: 24
        y: 24
        width: Math.min(host.width - 48, 720)
        controller: host.mountController
    }
}
)";

// The router is missing here on purpose of order: the test sets the view's "router" property after
// loading, then navigates.
constexpr char kRouterView[] = R"(
import Larkspen
RouterView {
    anchors.fill: parent
}
)";

// The dialog starts without a prompt; the test sets its "prompt" property, which makes the dialog
// that prompt's host. The card behind it gives the modal something to lie over.
constexpr char kAskHost[] = R"(
import Larkspen
import Larkspen.Mount
Item {
    anchors.fill: parent
    MountStatusTile {
        width: 720
        controller: LarkspenApp.mount
    }
    MountAskDialog {
        objectName: "dialog"
        anchors.fill: parent
    }
}
)";

// The entries share one LAN address and port. That does no harm, since the fixture's probe tells
// devices apart by id alone.
CardNasEntry entry(const QString& id, const QString& name) {
  CardNasEntry e;
  e.deviceId = id;
  e.name = name;
  e.role = QStringLiteral("admin");
  e.lan.ips = {QStringLiteral("192.0.2.1")};
  e.lan.port = 7070;
  return e;
}

// The list is taken by value, so the coroutine's own frame holds it and it can be moved into the
// card.
QCoro::Task<std::optional<AccountCard>> cardOf(QList<CardNasEntry> entries) {
  AccountCard card;
  card.nases = std::move(entries);
  co_return std::optional<AccountCard>(card);
}
// Names Desk as the machine the test runs on, which is why its row offers no mount.
QCoro::Task<std::optional<QString>> thisComputer() { co_return QStringLiteral("nas-c"); }
// This and the next one finish without suspending and with empty results, so the credential code
// gets an answer but nothing to sign in with.
QCoro::Task<QString> noToken() { co_return QString(); }
QCoro::Task<QJsonObject> noFields() { co_return QJsonObject(); }

// The settings host page through LarkspenApp, its card driven by a controller over a
// fake mounter with stored credentials (Home mounts, Studio does not answer, Desk is
// this computer), and the prompt's modal.
class MountPageTest : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The parameter is the harness's theme: 1 for light, 2 for dark. The credentials are written
  // before the controller exists, so its first pass already finds them.
  MountPageTest() : harness_(GetParam()) {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The graph's controller gets a fake mounter too, separate from mounter_: "Mount Now" through
    // LarkspenApp.mount touches nothing on the machine and leaves the records in mounter_ alone.
    overrides.nativeMounter = std::make_shared<FakeNativeMounter>();
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::runTask(store_.write(QStringLiteral("nas-a"), {QStringLiteral("wt-1"), QStringLiteral("tok")}));
    test::runTask(store_.write(QStringLiteral("nas-b"), {QStringLiteral("wt-2"), QStringLiteral("tok")}));
    // None of these services can reach a NAS: both clients are null, the token and the fields
    // empty. A mount has to manage with the credentials stored above for nas-a and nas-b; nas-c
    // has none, being this computer.
    NasMountAuth::Services services;
    services.activeClient = [] { return std::shared_ptr<HttpClient>(); };
    services.refreshIdToken = [] { return noToken(); };
    services.bareClient = [](QString) { return std::shared_ptr<HttpClient>(); };
    services.installFields = [] { return noFields(); };
    auth_ = std::make_unique<NasMountAuth>(store_, std::move(services));
    MountControllerDeps d;
    d.transport = [] { return ConnTransport::lan; };
    d.currentProfile = [] { return std::optional<ConnectionProfile>(); };
    d.now = [this] { return timers_->now(); };
    // Read afresh by each call, with the same three devices. Together with localNasId and the
    // probe this gives one row of each kind: Home answers, Studio does not, Desk is local.
    d.readCard = [] {
      return cardOf({entry(QStringLiteral("nas-a"), QStringLiteral("Home")),
                     entry(QStringLiteral("nas-b"), QStringLiteral("Studio")),
                     entry(QStringLiteral("nas-c"), QStringLiteral("Desk"))});
    };
    d.localNasId = [] { return thisComputer(); };
    // The first argument is ignored. The answer comes from answering_ at the time of the call, so
    // a test can change what is reachable between two passes.
    d.probe = [this](QString, QString id) { return answers(std::move(id)); };
    // The controller gets plain pointers to these three and owns none of them, so they have to
    // outlive it.
    d.auth = auth_.get();
    d.mounter = &mounter_;
    d.preferences = &preferences_;
    controller_ = std::make_unique<MountController>(std::move(d));
  }
  // The controller goes first, while the mounter, the stores and the auth it points to still
  // exist; then the events it left queued run before the members are destroyed.
  ~MountPageTest() override {
    controller_.reset();
    test::drainEvents();
  }

  // Returns null after recording the failure, and the caller's ASSERT_TRUE ends the test: a fatal
  // assertion is not possible in a function that returns a value.
  QQuickItem* loadHost(int width = 1280, int height = 800) {
    auto* page = qobject_cast<QQuickItem*>(harness_.loadKit(kHostPage, width, height));
    if (!page) ADD_FAILURE() << harness_.lastError().toStdString();
    harness_.frame();
    return page;
  }
  // Replaces the page's initial LarkspenApp.mount. Until this is called the card shows the graph's
  // controller, which knows no NAS; the frame lets the rows appear.
  void useTestController(QQuickItem* page) {
    page->setProperty("mountController", QVariant::fromValue<QObject*>(controller_.get()));
    harness_.frame();
  }
  // Runs a whole pass on the virtual clock. With the default answering_ it leaves Home mounted,
  // Studio with an error and Desk untouched.
  void mountAll() {
    test::runTaskVirtual(controller_->ensureMounted(true), *timers_);
    harness_.frame();
  }
  // Nothing goes on the wire: the NAS devices in answering_ answer.
  QCoro::Task<bool> answers(QString deviceId) { co_return answering_.contains(deviceId); }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // A missing item counts as disabled, so a check that a button waits is stronger with shown()
  // beside it.
  bool enabled(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isEnabled();
  }
  // The marker keeps a missing item apart from one whose text is empty.
  QString text(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }
  // Clicks the middle of the item through the window, so a disabled button does not react, just as
  // for a user. The assertion leaves this helper only; the test itself goes on.
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    harness_.frame();
  }
  // Saves one picture per theme and size, for example "mount-rows-dark-900x700" for the parameter
  // 2. The window keeps the new size afterwards, so later taps happen at that size.
  void shot(const QString& name, int width, int height) {
    harness_.window()->resize(width, height);
    harness_.frame();
    harness_.frame();
    const QString mode = GetParam() == 2 ? QStringLiteral("dark") : QStringLiteral("light");
    const QString file =
        harness_.saveScreenshot(QStringLiteral("mount-%1-%2-%3x%4").arg(name, mode).arg(width).arg(height));
    EXPECT_FALSE(file.isEmpty());
    // With the variable set, the picture is also copied to that folder. QFile::copy does not
    // overwrite, so a picture from an earlier run is removed first.
    const QString out = qEnvironmentVariable("LARKSPEN_SHOTS_DIR");
    if (!out.isEmpty() && !file.isEmpty()) {
      QDir().mkpath(out);
      QFile::remove(out + QLatin1Char('/') + QFileInfo(file).fileName());
      QFile::copy(file, out + QLatin1Char('/') + QFileInfo(file).fileName());
    }
  }

  // The order matters: members are destroyed from the last to the first, so the storage outlives
  // both stores, and the stores, the mounter and the auth outlive the controller.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
  MemorySecureStorage storage_;
  SecureMountCredentialStore store_{storage_};
  SecureMountPreferenceStore preferences_{storage_};
  FakeNativeMounter mounter_;
  // The ids of the devices that answer the probe. Home alone at first; adding "nas-b" makes Studio
  // mountable in the next pass.
  QSet<QString> answering_{QStringLiteral("nas-a")};
  std::unique_ptr<NasMountAuth> auth_;
  std::unique_ptr<MountController> controller_;
};

// Uses the graph's controller throughout, so the card is in its empty state: no rows, nothing to
// unmount.
TEST_P(MountPageTest, TheSettingsRouteShowsTheCardWithoutRowsAndOnlyMountNow) {
  QQuickItem* page = loadHost();
  ASSERT_TRUE(page);
  EXPECT_TRUE(shown(QStringLiteral("settings-mount-card")));
  EXPECT_TRUE(shown(QStringLiteral("mount-no-rows")));
  EXPECT_EQ(text(QStringLiteral("mount-no-rows")), QStringLiteral("No NAS devices yet."));
  EXPECT_TRUE(shown(QStringLiteral("mount-mount-btn")));
  EXPECT_FALSE(shown(QStringLiteral("mount-unmount-all-btn")));
  EXPECT_FALSE(shown(QStringLiteral("mount-busy")));
  // Not a desktop platform: the card takes no space.
  QQuickItem* tile = item(QStringLiteral("mount-status-tile"));
  ASSERT_TRUE(tile);
  EXPECT_GT(tile->implicitHeight(), 0);
  // The tile decides by this property whether it shows at all; turning it off must also bring its
  // implicit height to 0, or the settings screen would keep a gap.
  tile->setProperty("desktop", false);
  harness_.frame();
  EXPECT_EQ(tile->implicitHeight(), 0);
  EXPECT_FALSE(shown(QStringLiteral("settings-mount-card")));
  // Turned back on because the rest of the test taps a button on the card.
  tile->setProperty("desktop", true);
  harness_.frame();
  // The graph's controller: "Mount Now" runs an explicit pass (no NAS known: no rows).
  // Its owner check waits (on the virtual clock) for the settings to load.
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  tap(QStringLiteral("mount-mount-btn"));
  ASSERT_TRUE(test::waitUntil([&] { return !graph_->mount().mountController().state().busy; }));
  EXPECT_TRUE(graph_->mount().mountController().state().nases.isEmpty());
}

TEST_P(MountPageTest, TheSettingsRouteShowsTheSettingsScreenWithTheCard) {
  // A user who is fully signed in with a verified phone, so that the router's redirects let
  // "/settings" through.
  RedirectInputs inputs;
  inputs.auth.status = AuthStatus::fullyAuthenticated;
  inputs.auth.phoneVerified = true;
  Router router(Router::Deps{.inputs = [&inputs] { return inputs; }});
  auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(kRouterView, 1280, 800));
  ASSERT_TRUE(view) << harness_.lastError().toStdString();
  view->setProperty("router", QVariant::fromValue<QObject*>(&router));
  router.go(QStringLiteral("/settings"));
  // The screen shows its cards once the settings' first load ended.
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  harness_.frame();
  EXPECT_TRUE(shown(QStringLiteral("settings-screen")));
  EXPECT_TRUE(shown(QStringLiteral("settings-mount-card")));
  // The router is a local and goes at the end of this test, while the view lives on in the
  // harness, so the view has to let go of it first.
  view->setProperty("router", QVariant());
}

// Follows one pass through all three kinds of row, then unmounts the one drive there is.
TEST_P(MountPageTest, RowsShowTheirStatusAndOnlyMountedDrivesOfferUnmount) {
  QQuickItem* page = loadHost();
  ASSERT_TRUE(page);
  useTestController(page);
  mountAll();
  EXPECT_FALSE(shown(QStringLiteral("mount-no-rows")));
  // Home answers the probe and has credentials, so it is mounted. Studio has credentials too but
  // does not answer, so it gets the error. Desk is the local NAS and needs no mount, so it shows
  // neither an error nor an unmount button.
  EXPECT_EQ(item(QStringLiteral("mount-chip-nas-a"))->property("label").toString(), QStringLiteral("Mounted"));
  EXPECT_EQ(item(QStringLiteral("mount-chip-nas-b"))->property("label").toString(), QStringLiteral("Not mounted"));
  EXPECT_EQ(item(QStringLiteral("mount-chip-nas-c"))->property("label").toString(), QStringLiteral("This computer"));
  EXPECT_EQ(text(QStringLiteral("mount-path-nas-a")), QStringLiteral("Mounted at /run/gvfs/1"));
  EXPECT_EQ(text(QStringLiteral("mount-path-nas-c")), QStringLiteral("Its files are already on this computer."));
  EXPECT_FALSE(shown(QStringLiteral("mount-path-nas-b")));
  EXPECT_TRUE(shown(QStringLiteral("mount-error-nas-b")));
  EXPECT_EQ(item(QStringLiteral("mount-error-nas-b"))->property("message").toString(),
            QStringLiteral("Studio is not reachable right now."));
  EXPECT_FALSE(shown(QStringLiteral("mount-error-nas-a")));
  EXPECT_TRUE(shown(QStringLiteral("mount-row-unmount-nas-a")));
  EXPECT_FALSE(shown(QStringLiteral("mount-row-unmount-nas-b")));
  EXPECT_FALSE(shown(QStringLiteral("mount-row-unmount-nas-c")));
  EXPECT_TRUE(shown(QStringLiteral("mount-unmount-all-btn")));
  shot(QStringLiteral("rows"), 1280, 800);
  shot(QStringLiteral("rows"), 900, 700);

  // The mode segments call setMode; the row's button unmounts that NAS.
  tap(QStringLiteral("segment-always"));
  // Waiting for the mode alone is not enough: the row's unmount button is disabled while the
  // controller is busy, and the next tap would be lost.
  ASSERT_TRUE(
      test::waitUntil([&] { return controller_->state().mode == MountMode::always && !controller_->state().busy; }));
  tap(QStringLiteral("mount-row-unmount-nas-a"));
  // Home was the only mounted drive, so unmounting its row leaves none, and "unmount all"
  // disappears with it.
  ASSERT_TRUE(test::waitUntil([&] { return !controller_->state().anyMounted(); }));
  harness_.frame();
  EXPECT_EQ(mounter_.unmounts.size(), 1);
  EXPECT_FALSE(shown(QStringLiteral("mount-row-unmount-nas-a")));
  EXPECT_FALSE(shown(QStringLiteral("mount-unmount-all-btn")));
}

TEST_P(MountPageTest, WhileBusyTheSpinnerShowsTheButtonsWaitAndTheModeStaysActive) {
  QQuickItem* page = loadHost();
  ASSERT_TRUE(page);
  useTestController(page);
  mountAll();
  // Studio answers now; its mount is held while Home stays mounted.
  answering_.insert(QStringLiteral("nas-b"));
  // The fake mounter's next mount does not finish until set() is called on this, so the busy state
  // stays for as long as the checks and pictures need.
  mounter_.hold = Pending<void>::create();
  // Started without waiting for its end, which cannot come before the hold is released.
  controller_->mountNow();
  // The list covers both passes: Home's mount from mountAll() is the first entry, the held one is
  // the second.
  ASSERT_TRUE(test::waitUntil([&] { return mounter_.mounts.size() == 2; }));
  harness_.frame();
  EXPECT_TRUE(shown(QStringLiteral("mount-busy")));
  EXPECT_FALSE(enabled(QStringLiteral("mount-mount-btn")));
  EXPECT_TRUE(shown(QStringLiteral("mount-unmount-all-btn")));
  EXPECT_FALSE(enabled(QStringLiteral("mount-unmount-all-btn")));
  // Shown and disabled are checked together: Home's button must stay in place during the pass, not
  // vanish and come back.
  EXPECT_TRUE(shown(QStringLiteral("mount-row-unmount-nas-a")));
  EXPECT_FALSE(enabled(QStringLiteral("mount-row-unmount-nas-a")));
  // The mode is the exception to the waiting: it can be changed in the middle of a pass.
  EXPECT_TRUE(enabled(QStringLiteral("mount-mode-selector")));
  EXPECT_TRUE(enabled(QStringLiteral("segment-never")));
  shot(QStringLiteral("busy"), 1280, 800);
  shot(QStringLiteral("busy"), 900, 700);
  // Lets the held mount finish. Studio then counts as mounted: its row gains an unmount button and
  // loses the error from the first pass.
  mounter_.hold->set();
  ASSERT_TRUE(test::waitUntil([&] { return !controller_->state().busy; }));
  harness_.frame();
  EXPECT_FALSE(shown(QStringLiteral("mount-busy")));
  EXPECT_TRUE(enabled(QStringLiteral("mount-mount-btn")));
  EXPECT_TRUE(enabled(QStringLiteral("mount-unmount-all-btn")));
  EXPECT_TRUE(enabled(QStringLiteral("mount-row-unmount-nas-a")));
  EXPECT_TRUE(shown(QStringLiteral("mount-row-unmount-nas-b")));
  EXPECT_FALSE(shown(QStringLiteral("mount-error-nas-b")));
}

// Every way out of the dialog has to resolve ask(), and anything but the confirm button means no.
// The same goes for asking with no host to show the question.
TEST_P(MountPageTest, ThePromptAsksWithTheNamesAndAnswersOnlyMountWithYes) {
  MountAskPrompt prompt;
  // No window yet: no.
  EXPECT_FALSE(test::runTask(prompt.ask({QStringLiteral("Home")})));

  ASSERT_TRUE(harness_.loadKit(kAskHost, 1280, 800)) << harness_.lastError().toStdString();
  QQuickItem* dialog = item(QStringLiteral("dialog"));
  ASSERT_TRUE(dialog);
  dialog->setProperty("prompt", QVariant::fromValue<QObject*>(&prompt));
  // Setting the property was enough to register the dialog; from here ask() opens a modal instead
  // of answering no at once.
  EXPECT_EQ(prompt.host(), dialog);

  // One question: the names passed to ask(), the sentence they should give, how the dialog is
  // closed and what ask() then returns.
  struct Case {
    QStringList names;
    QString message;
    QString close;  // a button's key, or "" for Escape
    bool answer;
  };
  // One, two and three names cover the three forms of the list ("Home", "Home and Studio", "A, B,
  // and C") and the change from "a drive" to "drives"; each case also closes the dialog in a
  // different way.
  const std::vector<Case> cases = {
      {{QStringLiteral("Home")},
       QStringLiteral("Mount Home as a drive on this computer?"),
       QStringLiteral("mount-ask-confirm"),
       true},
      {{QStringLiteral("Home"), QStringLiteral("Studio")},
       QStringLiteral("Mount Home and Studio as drives on this computer?"),
       QStringLiteral("mount-ask-decline"),
       false},
      {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
       QStringLiteral("Mount A, B, and C as drives on this computer?"),
       QString(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    // Stays empty until ask() returns, so "not answered yet" differs from "no".
    std::optional<bool> answer;
    // The coroutine waits in ask() long after this statement has ended and its lambda object is
    // gone. Captures would go with that object, so everything is passed as parameters, which are
    // kept in the coroutine's frame.
    runDetached([](MountAskPrompt* p, QStringList names, std::optional<bool>* out) -> QCoro::Task<void> {
      const bool yes = co_await p->ask(std::move(names));
      *out = yes;
    }(&prompt, c.names, &answer));
    harness_.frame();
    QObject* modal = harness_.findObject(QStringLiteral("appModal"));
    ASSERT_TRUE(modal);
    EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Mount as Drive?"));
    // Drawn once its entrance is over.
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return modal->property("opacity").toReal() >= 1.0;
    }));
    EXPECT_EQ(text(QStringLiteral("mount-ask-message")), c.message);
    // The two-name question is the one pictured, once in each size.
    if (c.names.size() == 2) shot(QStringLiteral("prompt"), 1280, 800);
    if (c.names.size() == 2) shot(QStringLiteral("prompt"), 900, 700);
    if (c.close.isEmpty()) {
      harness_.key(Qt::Key_Escape);
    } else {
      tap(c.close);
    }
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
    // The answer can arrive before the modal has gone. Without this wait the next case might find
    // the old "appModal" and read its message.
    ASSERT_TRUE(test::waitUntil([&] { return harness_.findObject(QStringLiteral("appModal")) == nullptr; }));
  }
}

// Names the runs by theme, so a failure reads "Light" or "Dark" instead of an index.
INSTANTIATE_TEST_SUITE_P(Themes, MountPageTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
}  // namespace lk
