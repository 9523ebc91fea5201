// The update pop-up as the root page holds it, through LarkspenApp against a fake NAS
// with a release available: its title and body in both themes at a dialog width and
// at a bottom-sheet width, with and without the desktop-app line, and "Later" and
// "Update now" reaching the controller without waiting.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "fakes/update_routes.h"
#include "features/update/update_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

// The pop-up is held in a property instead of being a visual child, which lets show() fetch it by
// name from the page. Its controller and tag source are the app's own, so taps act on the real
// controller.
constexpr char kPage[] = R"(
import Larkspen
import Larkspen.Update
Rectangle {
    id: page
    anchors.fill: parent
    color: Theme.tokens.canvas
    property var popup: UpdatePopup {
        context: page
        controller: LarkspenApp.update
        popupTag: LarkspenApp.updatePopup
    }
}
)";

// The parameter is the theme mode given to the harness, 1 for light and 2 for dark. The graph is
// real and connected to a fake NAS with update routes.
class UpdatePopupPageTest : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  UpdatePopupPageTest() : harness_(GetParam()) {
    fakes::installUpdateRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The storage is kept so that the test can read what the controller wrote. The pointer has to
    // be taken before the overrides are moved, and the cast relies on pageOverrides() supplying a
    // MemorySecureStorage.
    storage_ = std::static_pointer_cast<MemorySecureStorage>(overrides.secureStorage);
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // Signing in and activating the connection come last, because both need the graph and the NAS
    // to exist.
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
  }
  // Events still queued are delivered before the members they may refer to are destroyed.
  ~UpdatePopupPageTest() override { test::drainEvents(); }

  // Returns null after recording the QML error, so callers have to check the result before using
  // the page.
  QQuickItem* load(int width, int height) {
    auto* page = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, width, height));
    if (!page) ADD_FAILURE() << harness_.lastError().toStdString();
    harness_.frame();
    return page;
  }
  UpdateController& controller() { return graph_->update().updateController(); }
  // Polls until the state holds a status with this very tag. The pointer-like status is tested
  // first because it is empty until a check has succeeded.
  bool statusRead(const char* tag) {
    return test::waitUntil([&] {
      test::drainEvents();
      const auto& s = controller().state().status;
      return s && s->latestTag == QString::fromLatin1(tag);
    });
  }
  // Calls the pop-up's QML show function and waits until the modal it returns is fully opaque, so
  // that later taps and screenshots do not meet a half-finished animation. The result is a
  // QPointer because the modal may be destroyed when it closes.
  QPointer<QObject> show(QQuickItem* page, const QString& tag) {
    QObject* popup = page->property("popup").value<QObject*>();
    QVariant modal;
    EXPECT_TRUE(QMetaObject::invokeMethod(popup, "show", Q_RETURN_ARG(QVariant, modal), Q_ARG(QVariant, tag)));
    QPointer<QObject> shown = modal.value<QObject*>();
    EXPECT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return shown && shown->property("opacity").toReal() >= 1.0;
    }));
    return shown;
  }
  // Returns void because ASSERT_TRUE needs that, so a missing button is reported here but does not
  // stop the calling test.
  void tap(const char* name) {
    auto* button = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
    ASSERT_TRUE(button) << name;
    harness_.click(harness_.at(button, button->width() / 2, button->height() / 2));
    harness_.frame();
  }
  // A modal counts as closed whether it was destroyed or merely hidden.
  bool closed(const QPointer<QObject>& modal) {
    return test::waitUntil([&] {
      harness_.frame();
      return !modal || !modal->property("visible").toBool();
    });
  }
  void shot(const QString& name) {
    const QString path = harness_.saveScreenshot(name);
    EXPECT_FALSE(path.isEmpty());
    const QString dir = qEnvironmentVariable("LK_UPDATE_SHOTS");
    if (!dir.isEmpty() && !path.isEmpty()) {
      QDir().mkpath(dir);
      // QFile::copy() does not overwrite, so a picture from an earlier run has to be removed
      // first.
      QFile::remove(dir + "/" + QFileInfo(path).fileName());
      QFile::copy(path, dir + "/" + QFileInfo(path).fileName());
    }
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_;
  fakes::FakeNas nas_;
  std::shared_ptr<MemorySecureStorage> storage_;
  // Not owned; providePageGraph() returns it after the engine has been given the graph.
  AppGraph* graph_ = nullptr;
};

TEST_P(UpdatePopupPageTest, ShowsTheReleaseAndItsButtonsReachTheController) {
  const QString mode = GetParam() == 2 ? QStringLiteral("dark") : QStringLiteral("light");
  struct Size {
    int width, height;
  };
  for (const bool frontend : {false, true}) {
    // The release is placed on the NAS before the controller loads its status in the inner loop.
    // The flag decides whether the desktop-app line is expected.
    fakes::setUpdateStatus(nas_, fakes::availableUpdate("v1.0.7", frontend));
    for (const Size size : {Size{1280, 800}, Size{480, 900}}) {
      SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width).arg(size.height).arg(frontend).toStdString());
      QQuickItem* page = load(size.width, size.height);
      ASSERT_TRUE(page);
      test::runTaskVirtual(controller().load(), *timers_);
      ASSERT_TRUE(statusRead("v1.0.7"));
      // The test opens the pop-up itself, so it appears even though an earlier pass has already
      // put this tag off with "Later".
      QPointer<QObject> modal = show(page, QStringLiteral("v1.0.7"));
      ASSERT_TRUE(modal);
      EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Update available — v1.0.7"));
      // The form changes at a width of 600: 1280 gives a dialog and 480 a bottom sheet.
      EXPECT_EQ(modal->property("dialogForm").toBool(), size.width >= 600);
      QObject* message = harness_.findObject(QStringLiteral("update-popup-message"));
      ASSERT_TRUE(message);
      EXPECT_EQ(message->property("text").toString(), QStringLiteral("A new version (v1.0.7) is ready to install."));
      // The tag in this text comes from the NAS, so the text must not be interpreted as markup.
      EXPECT_EQ(message->property("textFormat").toInt(), Qt::PlainText);
      QObject* line = harness_.findObject(QStringLiteral("update-popup-frontend"));
      ASSERT_TRUE(line);
      // The line exists in both cases and only its visibility follows the flag.
      EXPECT_EQ(line->property("visible").toBool(), frontend);
      shot(QStringLiteral("update-popup-%1-%2x%3-%4")
               .arg(frontend ? QStringLiteral("app") : QStringLiteral("nas"))
               .arg(size.width)
               .arg(size.height)
               .arg(mode));
      tap("update-popup-later-btn");
      EXPECT_TRUE(closed(modal));
    }
  }
  // "Later" put the tag off, in the store too.
  ASSERT_TRUE(test::waitUntil([&] {
    // The store is written asynchronously, so its value is waited for. The controller's own state
    // is compared after that.
    test::drainEvents();
    return storage_->values().value(QStringLiteral("update_dismissed_tag")) == "v1.0.7";
  }));
  EXPECT_EQ(controller().state().dismissedTag, QStringLiteral("v1.0.7"));
  EXPECT_FALSE(controller().state().showPopup());

  // "Update now" asks the NAS to apply it and closes at once.
  QQuickItem* page = load(1280, 800);
  QPointer<QObject> modal = show(page, QStringLiteral("v1.0.7"));
  ASSERT_TRUE(modal);
  tap("update-popup-now-btn");
  EXPECT_TRUE(closed(modal));
  // The state reads "installing" before the test has waited for the NAS to count the request, so
  // the pop-up does not depend on the answer.
  EXPECT_EQ(controller().state().status->state, "installing");
  EXPECT_TRUE(controller().state().busy);
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    // The counter is shared with the server's handlers, hence the lock for each look at it.
    std::lock_guard lock(fakes::updateApi(nas_).mutex);
    return fakes::updateApi(nas_).applies == 1;
  }));
}

INSTANTIATE_TEST_SUITE_P(Themes, UpdatePopupPageTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace lk
