// The "Feature Progress" page through LarkspenApp: rows expand on their own, named by
// phase and row; rows without children ignore taps; the web-app row names the
// configured address; a second visit starts collapsed; screenshots light and dark.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "app/app_graph.h"
#include "core/utils/app_config.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

constexpr char kBody[] = R"(
    BackendFrontendReportScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";

class FeatureReportPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::prepareStyledPageSuite(); }

  FeatureReportPageTest() {
    auto overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    AppConfig config = AppConfig::defaults();
    config.webAppBaseUrl = QStringLiteral("https://web.example.test");
    overrides.config = config;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  ~FeatureReportPageTest() override { test::drainEvents(); }

  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  void load() {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Settings.FeatureReport", kBody), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
  }
  QQuickItem* item(const QString& name) const { return test::visibleItemNamed(harness_.window(), name); }
  QQuickItem* row(const char* key) const { return item(QStringLiteral("feature-row-") + QLatin1String(key)); }
  // Scrolls the list so that the item's top stands just below the app bar.
  void reveal(QQuickItem* target) {
    QQuickItem* list = item(QStringLiteral("feature-report-list"));
    ASSERT_TRUE(list && target);
    auto* content = list->property("contentItem").value<QQuickItem*>();
    const double top = target->mapToItem(content, QPointF(0, 0)).y() - 16;
    const double most = std::max(0.0, list->property("contentHeight").toDouble() - list->height());
    list->setProperty("contentY", std::clamp(top, 0.0, most));
    settle();
  }
  void tapAt(QQuickItem* target, double x, double y) {
    ASSERT_TRUE(target);
    reveal(target);
    harness_.click(harness_.at(target, x, y));
    settle();
  }
  // A tap on the card's own body, away from the toggle and the chip.
  void tapCard(const char* key) {
    QQuickItem* card = row(key);
    ASSERT_TRUE(card) << key;
    tapAt(card, card->width() / 2, card->height() - 6);
  }
  void tapToggle(const char* key) {
    QQuickItem* toggle = item(QStringLiteral("feature-toggle-") + QLatin1String(key));
    ASSERT_TRUE(toggle) << key;
    tapAt(toggle, toggle->width() / 2, toggle->height() / 2);
  }
  // The children shown inside one card.
  int shownChildren(const char* key) const {
    QQuickItem* card = row(key);
    return card ? int(test::findItems(card, QStringLiteral("feature-child")).size()) : -1;
  }
  int allShownChildren() const { return int(test::findItems(root_, QStringLiteral("feature-child")).size()); }
  QStringList expanded() const {
    QStringList keys = root_->findChild<QQuickItem*>(QStringLiteral("page"))->property("expanded").toMap().keys();
    keys.sort();
    return keys;
  }
  static bool holdsText(QQuickItem* item, const QString& text) {
    if (!item) return false;
    if (item->property("text").toString() == text) return item->isVisible();
    for (QQuickItem* child : item->childItems())
      if (holdsText(child, text)) return true;
    return false;
  }
  QString tooltip(const char* key) const {
    QObject* toggle = harness_.findObject(QStringLiteral("feature-toggle-") + QLatin1String(key));
    return toggle ? toggle->property("effectiveTooltip").toString() : QString();
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  test::KitHarness harness_;
  QTemporaryDir dir_;
  QObject messenger_;
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

// Row 8 of Phase 1 ("Signing in", 5 children) and row 8 of Phase 2 ("Better phone
// alerts", 4 children) share their index; row 0 of Phase 1 has no children.
TEST_F(FeatureReportPageTest, RowsExpandOnTheirOwnByPhaseAndRow) {
  load();
  EXPECT_EQ(allShownChildren(), 0);
  EXPECT_TRUE(expanded().isEmpty());
  EXPECT_EQ(tooltip("0:8"), QStringLiteral("Show details"));

  // A row without children: no toggle, its description shown, taps ignored.
  QQuickItem* plain = row("0:0");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->property("tappable").toBool());
  EXPECT_FALSE(item(QStringLiteral("feature-toggle-0:0"))->isVisible());
  tapCard("0:0");
  EXPECT_TRUE(expanded().isEmpty());
  const auto descriptions = test::findItems(plain, QStringLiteral("feature-description"));
  ASSERT_EQ(descriptions.size(), 1);
  EXPECT_TRUE(descriptions.front()->isVisible());
  EXPECT_TRUE(descriptions.front()->property("text").toString().startsWith(QStringLiteral("If another program")));

  tapToggle("0:8");
  EXPECT_EQ(expanded(), QStringList{QStringLiteral("0:8")});
  EXPECT_EQ(shownChildren("0:8"), 5);
  EXPECT_EQ(tooltip("0:8"), QStringLiteral("Hide details"));
  EXPECT_EQ(shownChildren("1:8"), 0);
  EXPECT_EQ(tooltip("1:8"), QStringLiteral("Show details"));

  // The same index in Phase 2, by a tap on the card: both open, then each closes alone.
  tapCard("1:8");
  EXPECT_EQ(expanded(), (QStringList{QStringLiteral("0:8"), QStringLiteral("1:8")}));
  EXPECT_EQ(shownChildren("1:8"), 4);
  tapToggle("0:8");
  EXPECT_EQ(expanded(), QStringList{QStringLiteral("1:8")});
  EXPECT_EQ(shownChildren("0:8"), 0);
  EXPECT_EQ(shownChildren("1:8"), 4);
  tapCard("1:8");
  EXPECT_TRUE(expanded().isEmpty());
  EXPECT_EQ(allShownChildren(), 0);
}

// A card grows with its children and the cards below move down: nothing overlaps.
TEST_F(FeatureReportPageTest, CardsSizeToTheirContent) {
  load();
  QQuickItem* card = row("0:19");  // "Accounts, roles and sign-in security", 9 children
  QQuickItem* next = row("0:20");
  ASSERT_TRUE(card && next);
  const double collapsed = card->height();
  tapToggle("0:19");
  ASSERT_EQ(shownChildren("0:19"), 9);
  EXPECT_GT(card->height(), collapsed + 9 * 16);
  EXPECT_GE(next->y(), card->y() + card->height());
  // Every child's text lies inside the card, the last one included.
  const auto children = test::findItems(card, QStringLiteral("feature-child"));
  const QPointF bottom = children.back()->mapToItem(card, QPointF(0, children.back()->height()));
  EXPECT_LE(bottom.y(), card->height());
}

TEST_F(FeatureReportPageTest, TheWebAppRowNamesTheConfiguredAddress) {
  load();
  tapToggle("0:19");
  const QString title = QStringLiteral(
      "On the device's own web address, sign-in continues on the web app at web.example.test and comes back to "
      "that device");
  EXPECT_TRUE(holdsText(row("0:19"), title));
}

// Through the router: leaving the page and opening it again shows every row collapsed.
TEST_F(FeatureReportPageTest, ASecondVisitStartsCollapsed) {
  test::markSignedIn(*graph_);
  root_ = qobject_cast<QQuickItem*>(harness_.loadKit(R"(
import Larkspen
RouterView {
    anchors.fill: parent
    router: LarkspenApp.router
}
)",
                                                     1280, 800));
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  graph_->router().push(QStringLiteral("/settings/feature-report"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return item(QStringLiteral("feature-toggle-0:8")); }));
  tapToggle("0:8");
  ASSERT_EQ(shownChildren("0:8"), 5);
  graph_->router().pop();
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [this] { return !harness_.findObject(QStringLiteral("feature-report-screen")); }));
  graph_->router().push(QStringLiteral("/settings/feature-report"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return item(QStringLiteral("feature-toggle-0:8")); }));
  EXPECT_EQ(shownChildren("0:8"), 0);
  EXPECT_EQ(allShownChildren(), 0);
  EXPECT_EQ(tooltip("0:8"), QStringLiteral("Show details"));
}

TEST_F(FeatureReportPageTest, ScreenshotsWithTwoRowsExpanded) {
  load();
  tapToggle("0:8");
  tapToggle("0:9");
  ASSERT_EQ(expanded(), (QStringList{QStringLiteral("0:8"), QStringLiteral("0:9")}));
  test::pageShots(harness_, root_, QStringLiteral("feature-report-expanded"), [this] {
    settle();
    reveal(row("0:8"));
  });
}

}  // namespace
}  // namespace lk
