/*
 * Drives two small QML scenes from C++ and reads their properties back: a connection banner fed
 * with route states, and a pull-to-refresh list whose route check is held open. The banner tests
 * publish a state, then move virtual time by hand, so a limit of seconds is checked to the
 * millisecond without waiting. The refresh tests simulate mouse drags and let the check and the
 * reload end one after the other, which makes the order between them visible. Both fixtures set up
 * the kit before loading their scene.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/http/recoverable_error.h"
#include "core/network/nas_connection_state.h"
#include "core/utils/pending.h"
#include "ui/kit2_test_support.h"

namespace lk::test {
namespace {

// Sets four fields and leaves the others at their defaults. With both flags left out it describes
// a settled route, neither failed nor being verified.
NasConnectionState route(ConnTransport transport, const QString& url, bool directFailed = false,
                         bool verifying = false) {
  NasConnectionState s;
  s.transport = transport;
  s.baseUrl = url;
  s.directFailed = directFailed;
  s.verifying = verifying;
  return s;
}

const QString kTunnel = QStringLiteral("https://nas.example.com");

class BannerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The timer source, the suffix and a lan route are in place before the QML loads, so the
    // banner starts out hidden. The first test relies on that.
    timers_ = useVirtualTime(h_);
    kitOf(h_).setQuickTunnelSuffix(QStringLiteral(".trycloudflare.com"));
    kitOf(h_).setConnectionState(route(ConnTransport::lan, QStringLiteral("http://192.168.1.5:7070")));
    ASSERT_TRUE(h_.loadKit(R"(
Column {
    width: 800
    BannerHeight { id: bannerHeight; objectName: "bannerHeight" }
    ConnectionBanner { bannerHeight: bannerHeight }
    Rectangle { objectName: "below"; width: 800; height: 100 }
})")) << h_.lastError().toStdString();
    banner_ = itemNamed(h_, QStringLiteral("connection-banner"));
    height_ = h_.findObject(QStringLiteral("bannerHeight"));
    ASSERT_TRUE(banner_ && height_);
  }

  // Draining the events lets a test read text() and shown() right after this returns.
  void publish(const NasConnectionState& state) {
    kitOf(h_).setConnectionState(state);
    drainEvents();
  }
  QString text() const { return banner_->property("text").toString(); }
  bool shown() const { return banner_->property("shown").toBool(); }
  void advance(qint64 ms) {
    timers_->advance(ms);
    drainEvents();
  }
  // Shown until exactly ms from now, hidden from then on.
  void expectShownForExactly(qint64 ms) {
    // For 3000 this looks at 2999 and again at 3000, so a notice that ends early or late by one
    // millisecond fails. It uses up the whole span of virtual time.
    advance(ms - 1);
    EXPECT_TRUE(shown());
    advance(1);
    EXPECT_FALSE(shown());
  }
  // The value the banner wrote after the frame: its height less the top inset.
  double writtenHeight(double inset = 0) {
    h_.frame();
    // The lower bound keeps a hidden banner at 0: with height 0 and inset 20 the expected value is
    // 0, not -20. The result of the wait is not checked here, so after a timeout the value read
    // last goes back to the caller's own expectation.
    waitUntil([&] { return height_->property("value").toDouble() == std::max(0.0, banner_->height() - inset); }, 2000);
    return height_->property("value").toDouble();
  }

  KitHarness h_;
  std::shared_ptr<VirtualTimerSource> timers_;
  // Both pointers are looked up in the scene that h_ loaded; the fixture doesn't delete them.
  QQuickItem* banner_ = nullptr;
  QObject* height_ = nullptr;
};

TEST_F(BannerTest, CloudflareHostNoticeShowsForExactlyThreeSecondsThenTheHeightIsZero) {
  EXPECT_FALSE(shown());
  EXPECT_EQ(banner_->height(), 0);
  EXPECT_EQ(writtenHeight(), 0);

  publish(route(ConnTransport::cloudflare, kTunnel));
  EXPECT_EQ(text(), QStringLiteral("Connected via Cloudflare \u00b7 nas.example.com"));
  EXPECT_TRUE(shown());
  const double visible = writtenHeight();
  EXPECT_GT(visible, 0);
  EXPECT_EQ(itemNamed(h_, QStringLiteral("below"))->y(), visible);  // pushes the content down

  expectShownForExactly(3000);
  EXPECT_EQ(banner_->height(), 0);
  EXPECT_EQ(writtenHeight(), 0);
}

TEST_F(BannerTest, DirectFailureNoticeHidesAfterFiveSeconds) {
  publish(route(ConnTransport::cloudflare, kTunnel, true));
  EXPECT_EQ(text(),
            QStringLiteral("Direct connection failed \u2014 traffic is encrypted to Cloudflare, not end-to-end"));
  expectShownForExactly(5000);
}

TEST_F(BannerTest, TheSameStateEveryFiveSecondsBringsNothingBackButVerifyingDoes) {
  const NasConnectionState tunnel = route(ConnTransport::cloudflare, kTunnel);
  publish(tunnel);
  advance(3000);
  ASSERT_FALSE(shown());
  for (int i = 0; i < 4; ++i) {
    publish(tunnel);
    advance(5000);
    EXPECT_FALSE(shown()) << i;
  }
  // Re-verifying shows without a limit, and the route's notice counts as new again.
  NasConnectionState verifying = tunnel;
  verifying.verifying = true;
  publish(verifying);
  EXPECT_EQ(text(), QStringLiteral("Reconnecting\u2026"));
  // A minute is far beyond the three and five second limits of the other notices.
  advance(60000);
  EXPECT_TRUE(shown());
  publish(tunnel);
  expectShownForExactly(3000);
}

TEST_F(BannerTest, QuickTunnelAndEmptyHostsReadQuickTunnel) {
  publish(route(ConnTransport::cloudflare, QStringLiteral("https://calm-lake-42.trycloudflare.com")));
  EXPECT_EQ(text(), QStringLiteral("Connected via Cloudflare Quick Tunnel"));
  // The lan route in between makes the second cloudflare state a change of transport, not just of
  // URL.
  publish(route(ConnTransport::lan, QStringLiteral("http://10.0.0.2:7070")));
  publish(route(ConnTransport::cloudflare, QString()));
  EXPECT_EQ(text(), QStringLiteral("Connected via Cloudflare Quick Tunnel"));
  EXPECT_TRUE(shown());
}

TEST_F(BannerTest, CustomDomainStaysAndVerifyingShowsOnEveryTransport) {
  publish(route(ConnTransport::customDomain, QStringLiteral("https://files.example.org")));
  EXPECT_EQ(text(), QStringLiteral("Connected via files.example.org"));
  advance(10 * 60 * 1000);
  EXPECT_TRUE(shown());
  // No timer is left waiting, so the notice isn't merely on a limit longer than ten minutes.
  EXPECT_EQ(timers_->pendingCount(), 0);
  // A base URL without a scheme has no host to extract, and the text is expected to show the
  // string as it was given.
  publish(route(ConnTransport::customDomain, QStringLiteral("files without a scheme")));
  EXPECT_EQ(text(), QStringLiteral("Connected via files without a scheme"));

  for (ConnTransport t :
       {ConnTransport::lan, ConnTransport::origin, ConnTransport::p2pDirect, ConnTransport::offline}) {
    // The banner is showing when each pass begins, first from the custom domain and then from the
    // previous pass's verifying state. The plain route therefore has to hide it, not just leave it
    // hidden.
    publish(route(t, QStringLiteral("http://127.0.0.1:9")));
    EXPECT_FALSE(shown()) << toString(t).toStdString();
    EXPECT_EQ(writtenHeight(), 0) << toString(t).toStdString();
    publish(route(t, QStringLiteral("http://127.0.0.1:9"), false, true));
    EXPECT_EQ(text(), QStringLiteral("Reconnecting\u2026")) << toString(t).toStdString();
    EXPECT_TRUE(shown());
  }
}

TEST_F(BannerTest, TheWrittenHeightLeavesOutTheTopInset) {
  banner_->setProperty("topInset", 20);
  publish(route(ConnTransport::customDomain, QStringLiteral("https://files.example.org")));
  const double written = writtenHeight(20);
  // Above 20 the lower bound in writtenHeight() plays no part: a banner 56 high must write 36.
  EXPECT_GT(banner_->height(), 20);
  EXPECT_EQ(written, banner_->height() - 20);
}

// The probe of the connection manager, held until the test lets it end.
struct HeldProbe {
  int calls = 0;
  // One gate serves all calls of the probe; set() lets the waiting check go on.
  std::shared_ptr<Pending<void>> gate = Pending<void>::create();
  // Read only after the gate opens, so a test may set it at any time before gate->set().
  bool fail = false;
};

// Taking the shared pointer by value keeps the probe alive in the coroutine's frame while it is
// suspended. The call is counted before the wait, so a test can see that a check has begun while
// the gate is still closed.
QCoro::Task<void> holdProbe(std::shared_ptr<HeldProbe> probe) {
  ++probe->calls;
  co_await *probe->gate;
  if (probe->fail) throw RecoverableError(QStringLiteral("no route to the NAS"));
}

class PullRefreshTest : public ::testing::Test {
protected:
  void SetUp() override {
    kitOf(h_).setProbe([probe = probe_] { return holdProbe(probe); });
    // The scene's refresh function returns a promise and stores its resolve function in
    // finishReload. A reload thus lasts until the test calls endReload(), which does nothing if no
    // refresh has begun.
    ASSERT_TRUE(h_.loadKit(R"(
Item {
    id: root
    width: 300; height: 400
    property int refreshes: 0
    property var finishReload: null
    AppPullRefresh {
        objectName: "pull"
        anchors.fill: parent
        refresh: function () {
            root.refreshes++
            return new Promise(resolve => root.finishReload = resolve)
        }
        ListView {
            objectName: "list"
            anchors.fill: parent
            model: 3
            delegate: AppText { text: "row " + index; height: 40 }
        }
    }
    function endReload() { if (finishReload) finishReload() }
})",
                           300, 400))
        << h_.lastError().toStdString();
    // The root has no objectName, so it is reached from the list, two parents up. Another level of
    // nesting in the scene would make this point at the wrong object.
    root_ = h_.findObject(QStringLiteral("list"))->parent()->parent();
    pull_ = h_.findObject(QStringLiteral("pull"));
  }

  // Drags 220 pixels down inside the 400 pixel window, after a frame so that the scene is laid out
  // first.
  void pullDown() {
    h_.frame();
    mouseDrag(h_.window(), QPoint(150, 40), QPoint(150, 260));
  }
  bool refreshing() const { return pull_->property("refreshing").toBool(); }
  int refreshes() const { return root_->property("refreshes").toInt(); }

  KitHarness h_;
  std::shared_ptr<HeldProbe> probe_ = std::make_shared<HeldProbe>();
  QObject* root_ = nullptr;
  QObject* pull_ = nullptr;
};

TEST_F(PullRefreshTest, AMouseDragPastTheTopChecksTheRouteThenReloadsAndSpinsUntilBothEnd) {
  // The value 2 is Flickable.VerticalFlick. Three rows of 40 take 120 of the 400 pixels, so the
  // content alone gives the list nothing to scroll.
  EXPECT_EQ(h_.findObject(QStringLiteral("list"))->property("flickableDirection").toInt(), 2);  // always pullable
  pullDown();
  EXPECT_EQ(probe_->calls, 1);
  EXPECT_TRUE(refreshing());
  EXPECT_EQ(refreshes(), 0);  // the check comes first
  // A second pull while it runs starts nothing.
  pullDown();
  EXPECT_EQ(probe_->calls, 1);

  probe_->gate->set();
  ASSERT_TRUE(waitUntil([&] { return refreshes() == 1; }, 2000));
  // The check is over but the promise is still unresolved, so the spinner has to stay.
  EXPECT_TRUE(refreshing());
  QMetaObject::invokeMethod(root_, "endReload");
  ASSERT_TRUE(waitUntil([&] { return !refreshing(); }, 2000));
  EXPECT_EQ(refreshes(), 1);
}

TEST_F(PullRefreshTest, AFailedCheckStillReloads) {
  // The probe now throws once the gate opens; the reload must run and end as it does after a good
  // check.
  probe_->fail = true;
  pullDown();
  probe_->gate->set();
  ASSERT_TRUE(waitUntil([&] { return refreshes() == 1; }, 2000));
  QMetaObject::invokeMethod(root_, "endReload");
  EXPECT_TRUE(waitUntil([&] { return !refreshing(); }, 2000));
}

TEST_F(PullRefreshTest, AShortDragDoesNothing) {
  h_.frame();
  // Moves 30 pixels, against 220 in pullDown(). Not even the route check may start.
  mouseDrag(h_.window(), QPoint(150, 40), QPoint(150, 70), 4);
  EXPECT_EQ(probe_->calls, 0);
  EXPECT_FALSE(refreshing());
}

}  // namespace
}  // namespace lk::test
