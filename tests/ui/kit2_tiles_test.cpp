/*
 * Loads small QML scenes into a KitHarness and checks what the file tiles, icons, menus,
 * breadcrumbs, search field and step indicator draw and report. A scene usually has a root item
 * whose handlers count or log what they receive, so a test finds items by object name, sends
 * input, lets events drain and reads the root's properties back. Waits for double clicks run on a
 * virtual clock that must be installed before the scene loads, while held presses and menu
 * openings take real time through waitUntil. Pointers to items belong to the loaded scene and live
 * no longer than its harness.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "core/theme/quick/file_kit.h"
#include "ui/kit2_test_support.h"

namespace lk::test {
namespace {

// This text is pasted into QML as a JavaScript object literal, which is why the keys need no
// quotes. The size is 1.5 times 1024, and the time is late enough in the UTC day that zones
// further east are already on the next date.
const char* kReport =
    R"({ id: "f1", name: "Quarterly report.pdf", size_bytes: 1536, mime_type: "application/pdf",
         updated_at: "2024-03-07T23:30:00Z" })";

// Wraps the body in a 600 x 400 root item that holds the shared counters and the parsed entry, so
// the body can use root.entry and root.taps. Both arguments go in unescaped: json must be a valid
// JavaScript expression and body valid QML. The closing brace is added here, so body must balance
// its own.
QByteArray withEntry(const char* json, const QByteArray& body) {
  return QByteArray(
             "Item {\n  id: root\n  width: 600; height: 400\n  property int taps: 0\n  property int doubles: 0\n"
             "  property int longs: 0\n  property int pins: 0\n  property var entry: FileKit.entryFromJson(") +
         json + ")\n" + body + "\n}";
}

// Dates are those the NAS wrote, whatever this computer's zone.
class TokyoTime : public ::testing::Test {
protected:
  // The zone is process-wide, so the old value is kept for TearDown. tzset makes the C library
  // read the changed variable.
  void SetUp() override {
    saved_ = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    tzset();
  }
  void TearDown() override {
    // A null value means TZ was not set at all, which differs from set but empty. Writing an empty
    // string back in the first case would leave later tests with a variable that was not there
    // before.
    if (saved_.isNull())
      qunsetenv("TZ");
    else
      qputenv("TZ", saved_);
    // Needed again after the restore, or the C library could keep Tokyo time for the tests that
    // follow.
    tzset();
  }
  // TZ as it was before the test, null if it was unset.
  QByteArray saved_;
};

// 23:30 UTC plus nine hours is 08:30 on 8 March in Tokyo, so a tile that converted to local time
// would show 2024-03-08. The first assertion proves that the zone change took effect; without it
// the test could pass on a machine whose local date is the same as the written one.
TEST_F(TokyoTime, RowsShowTheDateAsTheNasWroteIt) {
  // The local day is the next one already.
  ASSERT_EQ(QDateTime::fromString(QStringLiteral("2024-03-07T23:30:00Z"), Qt::ISODate).toLocalTime().date(),
            QDate(2024, 3, 8));
  KitHarness h;
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  Column {
    FileTile { objectName: "row"; width: 400; entry: root.entry }
    FileChipTile { objectName: "chip"; entry: root.entry }
    FileTile {
        objectName: "folderRow"; width: 400
        entry: FileKit.entryFromJson({ id: "d1", name: "Projects", is_dir: true, size_bytes: 4096, updated_at: "2024-03-07T23:30:00Z" })
    }
  })")))
      << h.lastError().toStdString();
  const QList<QQuickItem*> subtitles = findItems(h.window()->contentItem(), QStringLiteral("fileTileSubtitle"));
  // Three tiles are loaded but two subtitles are expected, because the chip tile has no item of
  // that name.
  ASSERT_EQ(subtitles.size(), 2);
  // 1536 / 1024 = 1.5, then a middle dot and the date part of updated_at.
  EXPECT_EQ(subtitles[0]->property("text").toString(), QStringLiteral("1.5 KB \u00b7 2024-03-07"));
  // The folder entry has a size of 4096 too, yet only its date is shown.
  EXPECT_EQ(subtitles[1]->property("text").toString(), QStringLiteral("2024-03-07"));
  EXPECT_EQ(subtitles[0]->property("textFormat").toInt(), 0);  // plain text
}

// Compares two tiles that differ only in selected. The stripe of 3 pixels must be drawn over the
// free left margin: if it took part in the layout, the second content would start further right
// than 16.
TEST(FileTileTest, SelectedRowKeepsItsContentInPlace) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  Column {
    FileTile { objectName: "plain"; width: 400; entry: root.entry }
    FileTile { objectName: "picked"; width: 400; entry: root.entry; selected: true }
  })")));
  h.frame();
  const QList<QQuickItem*> contents = findItems(h.window()->contentItem(), QStringLiteral("fileTileContent"));
  const QList<QQuickItem*> stripes = findItems(h.window()->contentItem(), QStringLiteral("fileTileStripe"));
  ASSERT_EQ(contents.size(), 2);
  EXPECT_EQ(contents[0]->x(), 16);
  EXPECT_EQ(contents[1]->x(), 16);
  EXPECT_FALSE(stripes[0]->isVisible());
  EXPECT_TRUE(stripes[1]->isVisible());
  EXPECT_EQ(stripes[1]->width(), 3);
  // The expected colours are read from the live theme instead of being written out, so a palette
  // change does not break the test.
  QObject* colors = h.theme()->property("colors").value<QObject*>();
  EXPECT_EQ(colorProp(stripes[1], "color"), colorProp(colors, "primary"));
  const QList<QQuickItem*> backgrounds = findItems(h.window()->contentItem(), QStringLiteral("fileTileBackground"));
  EXPECT_EQ(colorProp(backgrounds[1], "color"), colorProp(colors, "primaryContainer"));
}

TEST(FileTileTest, CheckboxOnlyInSelectionModeAndItTapsTheRow) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  FileTile { objectName: "row"; width: 400; entry: root.entry; selectionMode: true; onTapped: root.taps++ })")));
  // The tile sits directly in the root here, so one parent() is enough. Scenes that put tiles in a
  // Column or Row need two.
  QObject* root = h.findObject(QStringLiteral("row"))->parent();
  QQuickItem* box = itemNamed(h, QStringLiteral("fileTileCheckbox"));
  ASSERT_TRUE(box->isVisible());
  h.click(h.at(box, box->width() / 2, box->height() / 2));
  // Exactly one tap: the click on the box must not be counted by both the box and the row.
  EXPECT_EQ(root->property("taps").toInt(), 1);
  // The handler only counts and never sets selected, so a box that toggled itself on the click
  // would show up here.
  EXPECT_FALSE(box->property("checked").toBool());  // the row's selection decides
  h.findObject(QStringLiteral("row"))->setProperty("selectionMode", false);
  drainEvents();
  EXPECT_FALSE(box->isVisible());
}

TEST(FileTileTest, WithDoubleTapsASingleTapWaitsForTheDoubleClickInterval) {
  KitHarness h;
  // Must come before loadKit, so that the tiles' timers are made on the virtual clock.
  auto timers = useVirtualTime(h);
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  Column {
    FileTile { objectName: "row"; width: 400; entry: root.entry; doubleTaps: true
               onTapped: root.taps++; onDoubleTapped: root.doubles++ }
    FileTile { objectName: "eager"; width: 400; entry: root.entry; onTapped: root.taps += 10 }
  })")));
  // Up from the tile to the Column, then to the root that holds the counters.
  QObject* root = h.findObject(QStringLiteral("row"))->parent()->parent();
  QQuickItem* row = itemNamed(h, QStringLiteral("row"));
  const QPoint p = h.at(row, 300, 28).toPoint();
  QTest::mouseClick(h.window(), Qt::LeftButton, Qt::NoModifier, p);
  drainEvents();
  // The tap is held back, since a second click could still turn it into a double tap.
  EXPECT_EQ(root->property("taps").toInt(), 0);
  // Moves the virtual clock by just the platform's interval, the moment at which the waiting tap
  // has to be reported.
  timers->advance(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  drainEvents();
  EXPECT_EQ(root->property("taps").toInt(), 1);

  QTest::mouseClick(h.window(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseDClick(h.window(), Qt::LeftButton, Qt::NoModifier, p);
  drainEvents();
  // Far more than the interval, so a single tap still waiting would fire now. Taps staying at 1,
  // the count from the first half, shows that the double tap left none behind.
  timers->advance(5000);
  drainEvents();
  EXPECT_EQ(root->property("doubles").toInt(), 1);
  EXPECT_EQ(root->property("taps").toInt(), 1);

  // Without double taps a tap is reported at once.
  QQuickItem* eager = itemNamed(h, QStringLiteral("eager"));
  h.click(h.at(eager, 300, 28));
  // The eager tile adds 10, so 1 + 10 = 11 shows that it reported once and that the other tile
  // added nothing. The clock was not advanced after the click.
  EXPECT_EQ(root->property("taps").toInt(), 11);
}

// A slow click is a tap where nothing takes long presses, and a long press where
// something does.
TEST(TileGesturesTest, AHeldPressIsATapUnlessLongPressesAreTaken) {
  KitHarness h;
  // The tiles add 1 and 10, so the totals tell which tile reported. A plain tile that also sent a
  // long press would make longs 11, and a pressable one that also sent a tap would make taps 11.
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  Row {
    MediaTile { objectName: "plain"; width: 120; height: 120; onTapped: root.taps++; onLongPressed: root.longs++ }
    MediaTile { objectName: "pressable"; width: 120; height: 120; longPresses: true
                onTapped: root.taps += 10; onLongPressed: root.longs += 10 }
  })")));
  QObject* root = h.findObject(QStringLiteral("plain"))->parent()->parent();
  // Real time, with 300 ms on top of the platform's interval so that the hold is surely long
  // enough.
  const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval() + 300;
  for (const char* name : {"plain", "pressable"}) {
    const QPoint p = h.at(itemNamed(h, QString::fromLatin1(name)), 60, 40).toPoint();
    QTest::mousePress(h.window(), Qt::LeftButton, Qt::NoModifier, p);
    // The condition is never true, so this simply waits for the whole hold while the button stays
    // down.
    waitUntil([] { return false; }, hold);
    QTest::mouseRelease(h.window(), Qt::LeftButton, Qt::NoModifier, p);
    drainEvents();
  }
  EXPECT_EQ(root->property("taps").toInt(), 1);
  EXPECT_EQ(root->property("longs").toInt(), 10);
}

TEST(FileGridTileTest, FrameWidthFollowsSelectionWithoutResizing) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  FileGridTile { objectName: "tile"; width: 160; height: 160; entry: root.entry })")));
  QQuickItem* tile = itemNamed(h, QStringLiteral("tile"));
  QQuickItem* frame = itemNamed(h, QStringLiteral("gridTileFrame"));
  QObject* colors = h.theme()->property("colors").value<QObject*>();
  // The border is a grouped property with its own object. The pointer stays valid while the frame
  // lives, so later reads through it give the current width and colour.
  QObject* border = frame->property("border").value<QObject*>();
  EXPECT_EQ(border->property("width").toDouble(), 1);
  EXPECT_EQ(border->property("color").value<QColor>(), colorProp(colors, "outlineVariant"));
  // Taken before the selection, to compare with afterwards: the border grows from 1 to 2, and
  // neither the preview nor the 160 x 160 tile may change size for it.
  const QRectF preview = itemNamed(h, QStringLiteral("gridTilePreview"))->boundingRect();
  tile->setProperty("selected", true);
  drainEvents();
  EXPECT_EQ(border->property("width").toDouble(), 2);
  EXPECT_EQ(border->property("color").value<QColor>(), colorProp(colors, "primary"));
  EXPECT_EQ(tile->size(), QSizeF(160, 160));
  EXPECT_EQ(itemNamed(h, QStringLiteral("gridTilePreview"))->boundingRect(), preview);
  tile->setProperty("selected", false);
  drainEvents();
  EXPECT_EQ(border->property("width").toDouble(), 1);
}

TEST(FileGridTileTest, LongNamesEndInAnEllipsisOnOneLine) {
  KitHarness h;
  ASSERT_TRUE(
      h.loadKit(withEntry(R"({ id: "x", name: "A very long file name that will never fit in one tile.txt" })", R"(
  FileGridTile { width: 160; height: 160; entry: root.entry })")));
  h.frame();
  QQuickItem* name = itemNamed(h, QStringLiteral("gridTileName"));
  // Both checks are needed: truncated alone would also hold for a name wrapped over several lines,
  // and one line alone would hold for a name that fits.
  EXPECT_TRUE(name->property("truncated").toBool());
  EXPECT_EQ(name->property("lineCount").toInt(), 1);
}

TEST(FileGridTileTest, ThePinSwallowsItsTapAndIsOnlyThereWhenAsked) {
  KitHarness h;
  auto timers = useVirtualTime(h);
  ASSERT_TRUE(h.loadKit(withEntry(kReport, R"(
  Row {
    FileGridTile { objectName: "pinned"; width: 160; height: 160; entry: root.entry; pinnable: true
                   onTapped: root.taps++; onPinTapped: root.pins++ }
    FileGridTile { objectName: "plain"; width: 160; height: 160; entry: root.entry }
  })")));
  QObject* root = h.findObject(QStringLiteral("pinned"))->parent()->parent();
  const QList<QQuickItem*> pins = findItems(h.window()->contentItem(), QStringLiteral("pin-affordance"));
  // Both tiles have the pin item; the one that is not pinnable only hides it. The visibility
  // checks therefore matter, as a lookup by name finds both.
  ASSERT_EQ(pins.size(), 2);
  EXPECT_TRUE(pins[0]->isVisible());
  EXPECT_FALSE(pins[1]->isVisible());
  EXPECT_EQ(pins[0]->position(), QPointF(4, 4));
  h.click(h.at(pins[0], 10, 10));
  // Lets any delayed tap fire before counting, so zero taps means that the pin kept the tap, not
  // that the tile has yet to report it.
  timers->advance(5000);
  drainEvents();
  EXPECT_EQ(root->property("pins").toInt(), 1);
  EXPECT_EQ(root->property("taps").toInt(), 0);
  // The small mark answers in a 44 x 44 area around it.
  h.click(h.at(pins[0], 30, 30));
  timers->advance(5000);
  drainEvents();
  EXPECT_EQ(root->property("pins").toInt(), 2);
  EXPECT_EQ(root->property("taps").toInt(), 0);
  // A point well away from the pin, to show that the tile itself still answers.
  h.click(h.at(itemNamed(h, QStringLiteral("pinned")), 80, 100));
  timers->advance(5000);
  drainEvents();
  EXPECT_EQ(root->property("taps").toInt(), 1);
}

// The row marks the current decision with the filled button and gives the other an outline, at
// equal widths so that the emphasis does not move the layout. The handler only records what is
// asked for and leaves decision alone, so the row stays the same between the two clicks.
TEST(KitFilesTest, ReviewRowPrimaryFollowsTheDecisionAndDisablingStopsBoth) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    id: root
    property var decided: []
    ReviewFileRow { objectName: "review"; width: 320; name: "IMG_0042.jpg"; sizeBytes: 2500000; decision: "leaveOut"
                    onDecide: d => root.decided = root.decided.concat([d]) }
})")) << h.lastError().toStdString();
  h.frame();
  QQuickItem* leave = itemNamed(h, QStringLiteral("review-leaveOut"));
  QQuickItem* again = itemNamed(h, QStringLiteral("review-backUpAgain"));
  ASSERT_TRUE(leave && again);
  EXPECT_EQ(leave->property("variant").toString(), QStringLiteral("filled"));
  EXPECT_EQ(again->property("variant").toString(), QStringLiteral("outlined"));
  EXPECT_EQ(leave->width(), again->width());
  h.click(h.at(leave, leave->width() / 2, 20));
  h.click(h.at(again, again->width() / 2, 20));
  QObject* root = h.findObject(QStringLiteral("review"))->parent();
  EXPECT_EQ(root->property("decided").toStringList(), (QStringList{"leaveOut", "backUpAgain"}));
  h.findObject(QStringLiteral("review"))->setProperty("enabled", false);
  drainEvents();
  h.click(h.at(leave, leave->width() / 2, 20));
  // Still the two from before: the click on the disabled row added nothing.
  EXPECT_EQ(root->property("decided").toStringList().size(), 2);
}

TEST(KitFilesTest, TypeIconGlyphsResolveAndTheEncryptionBadgeOverhangs) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
FileTypeIcon { objectName: "icon"; name: "a.jpg"; encrypted: true; size: 40 })"));
  QQuickItem* badge = itemNamed(h, QStringLiteral("fileTypeLockBadge"));
  ASSERT_TRUE(badge->isVisible());
  // The badge is 0.42 of the icon: 16.8 for a size of 40. A fifth of that, 3.36, sticks out on the
  // right, so its right edge is at 43.36. The tolerance only covers floating-point rounding.
  const double d = 0.42 * 40;
  EXPECT_NEAR(badge->width(), d, 1e-9);
  EXPECT_NEAR(badge->x() + badge->width(), 40 + 0.2 * d, 1e-9);
  // The overhang is not part of the implicit size, so a badge does not push neighbours in a
  // layout.
  EXPECT_EQ(itemNamed(h, QStringLiteral("icon"))->implicitWidth(), 40);
}

TEST(KitFilesTest, RawPlaceholderIsTheSameInBothModes) {
  QColor light;
  // The mode is given to the constructor, so each pass needs its own harness. Mode 1 has to run
  // first, because it stores the colour that the second pass compares with.
  for (int mode : {1, 2}) {
    KitHarness h(mode);
    ASSERT_TRUE(h.loadKit("RawPlaceholderIcon { objectName: \"raw\" }"));
    const QColor fill = colorProp(h.findObject(QStringLiteral("raw")), "color");
    if (mode == 1)
      light = fill;
    else
      EXPECT_EQ(fill, light);
  }
}

// What a drop hands on: every local item as it comes, folders too, with what is
// known of it; nothing for URLs that are not local files.
TEST(FileDropTest, EveryLocalItemFoldersTooWithWhatIsKnown) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Trip")));
  QFile file(dir.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("three");
  // Closes the file so that its five bytes are written out before its length is asked for.
  file.close();
  // Three URLs go in and two items come out in the same order: the web address in the middle is
  // skipped without leaving a gap.
  const QVariantList items = FileKit().droppedItems({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Trip"))),
                                                     QUrl(QStringLiteral("https://example.com/a.jpg")),
                                                     QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.txt")))});
  ASSERT_EQ(items.size(), 2);
  const QVariantMap folder = items[0].toMap();
  EXPECT_EQ(folder.value(QStringLiteral("name")).toString(), QStringLiteral("Trip"));
  EXPECT_EQ(folder.value(QStringLiteral("path")).toString(), dir.filePath(QStringLiteral("Trip")));
  EXPECT_TRUE(folder.value(QStringLiteral("folder")).toBool());
  // The key is missing rather than 0, so a receiver can tell an unknown length from an empty file.
  EXPECT_FALSE(folder.contains(QStringLiteral("length")));
  const QVariantMap notes = items[1].toMap();
  EXPECT_EQ(notes.value(QStringLiteral("name")).toString(), QStringLiteral("notes.txt"));
  EXPECT_FALSE(notes.value(QStringLiteral("folder")).toBool());
  EXPECT_EQ(notes.value(QStringLiteral("length")).toLongLong(), 5);
  EXPECT_EQ(notes.value(QStringLiteral("mimeType")).toString(), QStringLiteral("text/plain"));
}

// Context menus.
class ContextMenuTest : public ::testing::Test {
protected:
  void load(bool longPress) {
    // Loading again replaces the harness and with it the whole scene, so earlier item pointers are
    // dead and region_ is looked up anew below. A test may therefore call load more than once.
    h_ = std::make_unique<KitHarness>();
    ASSERT_TRUE(h_->loadKit(QByteArray(R"(
Item {
    id: root
    property var log: []
    ContextMenuRegion {
        id: region
        objectName: "region"
        x: 50; y: 50; width: 300; height: 200
        longPress: )") + (longPress ? "true" : "false") +
                                R"(
        items: [
            ContextMenuItem { label: "Rename"; icon: "edit"; onSelected: root.log = root.log.concat(["rename:" + region.menuState()]) },
            ContextMenuItem { label: "Delete"; icon: "delete_outline"; destructive: true
                              onSelected: root.log = root.log.concat(["delete:" + region.menuState()]) }
        ]
        function menuState() { return menu.visible ? "open" : "closed" }
        Rectangle { anchors.fill: parent }
    }
})",
                            800, 600))
        << h_->lastError().toStdString();
    region_ = itemNamed(*h_, QStringLiteral("region"));
  }
  // Looked up at each call rather than stored, so it follows the scene that was loaded last.
  QObject* menu() { return h_->findObject(QStringLiteral("contextMenu")); }
  // The log lives on the scene's root, the parent of the region. Each entry joins the chosen
  // action with whether the menu was open or closed when its handler ran.
  QStringList log() { return region_->parentItem()->property("log").toStringList(); }

  std::unique_ptr<KitHarness> h_;
  // Owned by the scene in h_, not by the fixture; valid until the next load.
  QQuickItem* region_ = nullptr;
};

TEST_F(ContextMenuTest, ASecondaryClickOpensTheMenuWithItsCornerAtThePointer) {
  load(false);
  QTest::mouseClick(h_->window(), Qt::RightButton, Qt::NoModifier, QPoint(120, 90));
  // A popup counts as opened only when its enter transition is over, so the position and the later
  // click do not hit a moving menu.
  ASSERT_TRUE(waitUntil([&] { return menu()->property("opened").toBool(); }, 2000));
  // The click is given in window coordinates. Relative to the region at 50, 50 it would be 70 and
  // 40, so these values also pin down which coordinates the menu uses.
  EXPECT_EQ(menu()->property("x").toDouble(), 120);
  EXPECT_EQ(menu()->property("y").toDouble(), 90);
  const QList<QQuickItem*> labels = findItems(h_->window()->contentItem(), QStringLiteral("contextMenuLabel"));
  ASSERT_EQ(labels.size(), 2);
  QObject* colors = h_->theme()->property("colors").value<QObject*>();
  EXPECT_EQ(colorProp(labels[0], "color"), colorProp(colors, "onSurface"));
  EXPECT_EQ(colorProp(labels[1], "color"), colorProp(colors, "error"));
  // Item names count from zero, so this is the second entry, Delete.
  QQuickItem* del = itemNamed(*h_, QStringLiteral("context-menu-item-1"));
  EXPECT_EQ(del->height(), 48);
  h_->click(h_->at(del, 40, 24));
  ASSERT_TRUE(waitUntil([&] { return !log().isEmpty(); }, 2000));
  // The word closed is the point: the handler runs when the menu is no longer visible, so an
  // action that opens a dialog does not compete with it.
  EXPECT_EQ(log(), QStringList{QStringLiteral("delete:closed")});
}

TEST_F(ContextMenuTest, ClosingWithoutAChoiceRunsNothing) {
  load(false);
  QTest::mouseClick(h_->window(), Qt::RightButton, Qt::NoModifier, QPoint(120, 90));
  ASSERT_TRUE(waitUntil([&] { return menu()->property("opened").toBool(); }, 2000));
  h_->key(Qt::Key_Escape);
  // Waits until the menu is gone before reading the log. Choices are reported after closing, so an
  // earlier look could miss a wrong one.
  ASSERT_TRUE(waitUntil([&] { return !menu()->property("visible").toBool(); }, 2000));
  EXPECT_TRUE(log().isEmpty());
}

TEST_F(ContextMenuTest, ALongPressOpensItOnlyWithTheFlag) {
  for (bool flag : {false, true}) {
    load(flag);
    QTest::mousePress(h_->window(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    // Without the flag this uses up the whole time, the platform's hold interval plus 800 ms,
    // since only waiting can show that nothing opens. With the flag it returns as soon as the menu
    // is open.
    const bool opened = waitUntil([&] { return menu()->property("opened").toBool(); },
                                  QGuiApplication::styleHints()->mousePressAndHoldInterval() + 800);
    QTest::mouseRelease(h_->window(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    EXPECT_EQ(opened, flag);
  }
}

// With five crumbs the last two stay in the bar and the rest move to the menu in their order. The
// locked crumb C is listed there like the others.
TEST(BreadcrumbsTest, FiveCrumbsPutTheFirstThreeInTheMenu) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    id: root
    property var taps: []
    Breadcrumbs {
        objectName: "crumbs"
        crumbs: [{ id: "a", label: "A" }, { id: "b", label: "B" }, { id: "c", label: "C", locked: true },
                 { id: "d", label: "D" }, { id: "e", label: "E" }]
        onTapped: id => root.taps = root.taps.concat([id])
    }
})"));
  QQuickItem* root = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("crumbs"))->parent());
  // Expects no such items at all, not hidden ones. The menu entries have the prefix crumb-menu-
  // and so do not match.
  for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(itemNamed(h, QStringLiteral("crumb-") + QLatin1String(id)));
  QQuickItem* d = itemNamed(h, QStringLiteral("crumb-d"));
  QQuickItem* e = itemNamed(h, QStringLiteral("crumb-e"));
  ASSERT_TRUE(d && e);
  // Scene coordinates make the two comparable whatever their parents are.
  EXPECT_LT(d->mapToScene(QPointF()).x(), e->mapToScene(QPointF()).x());
  QQuickItem* more = itemNamed(h, QStringLiteral("crumbs-overflow"));
  ASSERT_TRUE(more && more->isVisible());
  h.click(h.at(more, more->width() / 2, more->height() / 2));
  QObject* menu = h.findObject(QStringLiteral("crumbsMenu"));
  ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }, 2000));
  QStringList inMenu;
  for (int i = 0; i < menu->property("count").toInt(); ++i) {
    QQuickItem* entry = nullptr;
    // The menu is a Qt Quick Controls type known here only as a QObject, so its itemAt is called
    // by name through the meta-object.
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
    inMenu << entry->property("text").toString();
  }
  EXPECT_EQ(inMenu, (QStringList{"A", "B", "C"}));
  QQuickItem* b = itemNamed(h, QStringLiteral("crumb-menu-b"));
  EXPECT_EQ(b->height(), 48);
  h.click(h.at(b, 40, 24));
  h.click(h.at(e, e->width() / 2, e->height() / 2));  // the current crumb answers too
  EXPECT_EQ(root->property("taps").toStringList(), (QStringList{"b", "e"}));
}

TEST(BreadcrumbsTest, ThreeCrumbsTwoSeparatorsNoMenuAndOneCrumbIsAPill) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    Breadcrumbs { objectName: "three"; crumbs: [{ id: "r", label: "Home" }, { id: "x", label: "Docs" }, { id: "y", label: "Work" }] }
})"));
  h.frame();
  // Counts only visible items, because separators may exist without being shown and a plain lookup
  // would count those too.
  auto visibleNamed = [&](QQuickItem* under, const QString& name) {
    int n = 0;
    for (QQuickItem* i : findItems(under, name)) n += i->isVisible() ? 1 : 0;
    return n;
  };
  QQuickItem* three = itemNamed(h, QStringLiteral("three"));
  EXPECT_EQ(visibleNamed(three, QStringLiteral("crumb-separator")), 2);
  EXPECT_FALSE(itemNamed(h, QStringLiteral("crumbs-overflow"))->isVisible());
  EXPECT_TRUE(itemNamed(h, QStringLiteral("crumb-y")));

  // Replaces the list on the live item, so this also checks that the bar follows a change: from
  // two separators for three crumbs to none for one.
  three->setProperty("crumbs", QVariantList{QVariantMap{{"id", "r"}, {"label", "Home"}}});
  drainEvents();
  EXPECT_EQ(visibleNamed(three, QStringLiteral("crumb-separator")), 0);
  EXPECT_TRUE(itemNamed(h, QStringLiteral("crumb-r")));
}

// The outer item counts the Escape presses that the field lets through, as a dialog around it
// would. The first press clears the text and stops there; the second finds the field empty and
// goes on to the outer item.
TEST(SearchFieldTest, EscapeClearsAndIsConsumedOnlyWithText) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    id: overlay
    property var changes: []
    property int escapes: 0
    focus: true
    Keys.onEscapePressed: overlay.escapes++
    SearchField {
        objectName: "search"; width: 300; hint: "Search files"; autofocus: true
        onChanged: text => overlay.changes = overlay.changes.concat([text])
    }
})"));
  QObject* overlay = h.findObject(QStringLiteral("search"))->parent();
  QQuickItem* input = itemNamed(h, QStringLiteral("searchInput"));
  // Keys go to the item with active focus, so typing before the field has it would be lost to the
  // outer item, which asks for focus as well.
  ASSERT_TRUE(waitUntil([&] { return input->hasActiveFocus(); }, 2000));
  QTest::keyClick(h.window(), Qt::Key_A);
  QTest::keyClick(h.window(), Qt::Key_B);
  drainEvents();
  EXPECT_EQ(overlay->property("changes").toStringList(), (QStringList{"a", "ab"}));  // every edit, no debounce
  EXPECT_TRUE(itemNamed(h, QStringLiteral("searchClear"))->isVisible());
  h.key(Qt::Key_Escape);
  EXPECT_EQ(input->property("text").toString(), QString());
  EXPECT_EQ(overlay->property("changes").toStringList(), (QStringList{"a", "ab", ""}));
  EXPECT_EQ(overlay->property("escapes").toInt(), 0);
  h.key(Qt::Key_Escape);
  EXPECT_EQ(overlay->property("escapes").toInt(), 1);
  // Escape in an empty field reports no change: the list still holds a, ab and the empty text.
  EXPECT_EQ(overlay->property("changes").toStringList().size(), 3);
}

TEST(SearchFieldTest, TheClearButtonEmptiesAndReports) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    id: root
    property var changes: []
    SearchField { objectName: "search"; width: 300; text: "report"; onChanged: text => root.changes = root.changes.concat([text]) }
})"));
  QQuickItem* clear = itemNamed(h, QStringLiteral("searchClear"));
  ASSERT_TRUE(clear->isVisible());
  EXPECT_EQ(clear->size(), QSizeF(32, 32));
  h.click(h.at(clear, 16, 16));
  EXPECT_EQ(h.findObject(QStringLiteral("search"))->property("text").toString(), QString());
  // One entry only: the text set at load is not reported as a change, and the clearing is reported
  // once.
  EXPECT_EQ(h.findObject(QStringLiteral("search"))->parent()->property("changes").toStringList(), QStringList{""});
  EXPECT_FALSE(clear->isVisible());
}

// current counts from zero, so 1 is the second step. Steps before it show a check in place of
// their number, while the current and later ones show index plus one.
TEST(StepIndicatorTest, SecondOfThree) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(StepIndicator { labels: ["Find", "Claim", "Name"]; current: 1 })"));
  h.frame();
  QObject* colors = h.theme()->property("colors").value<QObject*>();
  EXPECT_TRUE(itemNamed(h, QStringLiteral("step-check-0"))->isVisible());
  EXPECT_FALSE(itemNamed(h, QStringLiteral("step-number-0"))->isVisible());
  QQuickItem* two = itemNamed(h, QStringLiteral("step-number-1"));
  QQuickItem* three = itemNamed(h, QStringLiteral("step-number-2"));
  EXPECT_EQ(two->property("text").toString(), QStringLiteral("2"));
  EXPECT_EQ(colorProp(two, "color"), colorProp(colors, "primary"));
  EXPECT_EQ(three->property("text").toString(), QStringLiteral("3"));
  EXPECT_EQ(colorProp(three, "color"), colorProp(colors, "onSurfaceVariant"));
  EXPECT_EQ(itemNamed(h, QStringLiteral("step-label"))->property("text").toString(), QStringLiteral("Claim"));
  // The last step has nothing after it to connect to, so its line stays hidden.
  EXPECT_FALSE(itemNamed(h, QStringLiteral("step-line-2"))->isVisible());
}

TEST(StepIndicatorTest, CompactSegments) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(StepIndicator { width: 300; compact: true; segmentCount: 4; current: 2 })"));
  QObject* colors = h.theme()->property("colors").value<QObject*>();
  EXPECT_EQ(colorProp(h.findObject(QStringLiteral("step-segment-1")), "color"), colorProp(colors, "primary"));
  // With current at 2, segment 1 is filled and segment 2 is not, so in compact form current works
  // as the number of filled segments. In the labelled form above it is the index of the active
  // step.
  EXPECT_EQ(colorProp(h.findObject(QStringLiteral("step-segment-2")), "color"), colorProp(colors, "outlineVariant"));
  EXPECT_EQ(itemNamed(h, QStringLiteral("step-segment-0"))->height(), 4);
}

}  // namespace
}  // namespace lk::test
