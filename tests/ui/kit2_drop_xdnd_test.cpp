/*
 * Checks a file drop region with a real drag between two processes: lk-drag-source offers two
 * files, xdotool moves the pointer and presses the button, and the QML scene here receives the
 * drop. SetUp places the two windows side by side and waits for the helper's "ready". The tests
 * then follow the helper's printed lines and the region's properties to know how far the drag has
 * got. The steps depend on each other: the pointer moves on only after "dragging", and the button
 * is released only once the region shows the expected state.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QStandardPaths>

#include "ui/kit2_test_support.h"

namespace lk::test {
namespace {

// Files dragged from another program over XDND, the pointer moved by xdotool: the
// way a file manager's drag reaches the application.
class XdndDropTest : public ::testing::Test {
protected:
  // A skip ends SetUp early and the test body doesn't run, but TearDown still does, which is why
  // it first asks whether the helper is running.
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (Xvfb)";
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool_.isEmpty()) GTEST_SKIP() << "needs xdotool (scripts/install-deps)";
    for (const char* name : {"notes.txt", "photo.jpg"}) {
      QFile f(dir_.file(QString::fromLatin1(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // Ten bytes, the length the drop test expects for each item.
      f.write("some bytes");
    }
    ASSERT_TRUE(h_.loadKit(R"(
Item {
    id: root
    property int drops: 0
    property var items: []
    property bool sawOverlay: false
    FileDropRegion {
        id: region
        objectName: "region"
        anchors.fill: parent
        onDraggingChanged: if (dragging) root.sawOverlay = true
        onDropped: items => { root.drops++; root.items = items }
        Rectangle { anchors.fill: parent; color: Theme.colors.surface }
    }
})",
                           400, 300))
        << h_.lastError().toStdString();
    // Without a frame the window's position is also that of its content, so kTarget plus an offset
    // is a screen point inside the region.
    h_.window()->setFlags(Qt::Window | Qt::FramelessWindowHint);
    h_.window()->setPosition(kTarget);
    ASSERT_TRUE(waitUntil([&] { return h_.window()->isExposed() && h_.window()->position() == kTarget; }, 5000));
    region_ = h_.findObject(QStringLiteral("region"));
    root_ = region_->parent();

    // The helper program has to lie in the same directory as the test binary.
    source_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/lk-drag-source"));
    source_.setArguments({QStringLiteral("0"), QStringLiteral("0"), dir_.file(QStringLiteral("notes.txt")),
                          dir_.file(QStringLiteral("photo.jpg"))});
    source_.start();
    ASSERT_TRUE(waitForLine("ready"));
  }
  void TearDown() override {
    // The helper keeps running after a drag has ended, so it has to be killed here.
    if (source_.state() != QProcess::NotRunning) {
      source_.kill();
      source_.waitForFinished(2000);
    }
  }

  // Output is collected in output_ and never cleared, so a line that arrived together with an
  // earlier one is still found. The text may match anywhere in what was collected.
  bool waitForLine(const char* line) {
    return waitUntil(
        [&] {
          output_ += source_.readAllStandardOutput();
          return output_.contains(line);
        },
        10000);
  }
  // One xdotool command; the event loop runs while it does.
  void xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(xdotool_, args);
    // Polling instead of blocking lets this process answer the drag's X messages while the pointer
    // moves; its window is the drop target.
    ASSERT_TRUE(waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 10000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    drainEvents();
  }
  void moveTo(QPoint p) { xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}); }
  // Presses on the source and carries the drag into the region.
  void dragIntoRegion() {
    moveTo(QPoint(100, 100));
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(waitForLine("dragging"));
    // The path starts inside the source, leaves it at x = 220 and enters the target at x = 360,
    // then goes on to (450, 150) and (500, 160). Moving in steps gives the drag several motions to
    // follow, and the loop stops once the region reports it.
    for (QPoint p : {QPoint(140, 110), QPoint(220, 120), QPoint(360, 140), kTarget + QPoint(150, 150),
                     kTarget + QPoint(200, 160)}) {
      moveTo(p);
      if (dragging()) break;
    }
    // The region may learn of the last move a little later than xdotool ends, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return dragging(); }, 5000));
  }
  bool dragging() const { return region_->property("dragging").toBool(); }
  bool overlayShown() { return itemNamed(h_, QStringLiteral("drop-overlay"))->isVisible(); }

  // The source covers x from 0 to 199, so a target starting at 300 doesn't overlap it.
  static constexpr QPoint kTarget{300, 0};
  QString xdotool_;
  TempDir dir_;
  KitHarness h_;
  QObject* root_ = nullptr;
  QObject* region_ = nullptr;
  QProcess source_;
  QByteArray output_;
};

TEST_F(XdndDropTest, TwoFilesDroppedArriveInOneCallAndTheOverlayGoes) {
  dragIntoRegion();
  EXPECT_TRUE(overlayShown());
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  // One drop with two items shows that the files came in a single call, not one call each.
  ASSERT_TRUE(waitUntil([&] { return root_->property("drops").toInt() == 1; }, 5000));
  EXPECT_FALSE(dragging());
  EXPECT_FALSE(overlayShown());
  const QVariantList items = root_->property("items").toList();
  ASSERT_EQ(items.size(), 2);
  QStringList names;
  for (const QVariant& item : items) {
    const QVariantMap m = item.toMap();
    names << m.value(QStringLiteral("name")).toString();
    EXPECT_EQ(m.value(QStringLiteral("path")).toString(), dir_.file(m.value(QStringLiteral("name")).toString()));
    EXPECT_EQ(m.value(QStringLiteral("length")).toLongLong(), 10);
    EXPECT_FALSE(m.value(QStringLiteral("folder")).toBool());
  }
  // The names must come in the order in which the helper was given the files.
  EXPECT_EQ(names, (QStringList{"notes.txt", "photo.jpg"}));
  EXPECT_EQ(items[1].toMap().value(QStringLiteral("mimeType")).toString(), QStringLiteral("image/jpeg"));
  ASSERT_TRUE(waitForLine("ended"));
  EXPECT_TRUE(output_.contains("ended 1")) << output_.toStdString();  // accepted as a copy
}

TEST_F(XdndDropTest, DraggingAwayAgainCallsNothing) {
  dragIntoRegion();
  moveTo(QPoint(150, 150));  // back over the source
  // The region has to see the drag leave before the button goes up; released earlier, it could
  // still count as a drop.
  ASSERT_TRUE(waitUntil([&] { return !dragging(); }, 5000));
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  ASSERT_TRUE(waitForLine("ended"));
  drainEvents();
  // The scene sets sawOverlay when dragging turns true and never resets it. It proves that the
  // drag did reach the region, so the zero drops below mean something.
  EXPECT_TRUE(root_->property("sawOverlay").toBool());
  EXPECT_FALSE(overlayShown());
  EXPECT_EQ(root_->property("drops").toInt(), 0);
}

}  // namespace
}  // namespace lk::test
