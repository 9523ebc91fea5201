/*
 * Loads small QML scenes of media components through KitHarness, sends real mouse, touch, wheel
 * and key events to the window, and reads the outcome from properties and named items. The pager
 * tests share a fixture whose frames end by hand: a zoom changes the page at once, but the pager's
 * lock follows only after endFrame(), so tests call that between a gesture and a check of
 * locked(). The remaining tests build a harness of their own and cover tiles, collection rows, the
 * album picker, the section bar and the date header. Sizes that QML animates are polled with
 * waitUntil, while settled ones are compared directly.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "ui/kit2_test_support.h"

namespace lk::test {
namespace {

// A pager of coloured pages; frames end when the test says so.
class PagerTest : public ::testing::Test {
protected:
  // Extra QML is pasted in as further members of the MediaPager, which is how a test sets
  // zoomableAt. The manual frame source is installed before the QML loads, so the pager is created
  // with it in place. The function returns void because ASSERT_TRUE can only be used in such
  // functions.
  void load(const char* extra = "") {
    kitOf(h_).setEndOfFrame(frames_);
    ASSERT_TRUE(h_.loadKit(QByteArray(R"(
Item {
    id: root
    property var changes: []
    MediaPager {
        id: pager
        objectName: "pager"
        width: 400; height: 300
        itemCount: 3
        keyOf: index => "photo-" + index
        delegate: Rectangle { property int pageIndex: -1; color: Theme.colors.primaryContainer }
        onPageChanged: index => root.changes = root.changes.concat([index])
        )") + extra + R"(
    }
})",
                           400, 300))
        << h_.lastError().toStdString();
    pager_ = h_.findObject(QStringLiteral("pager"));
    h_.frame();
  }
  // Looks up the slot by the key that keyOf makes, then the zoomable wrapper inside it. The result
  // is null both when the page has no slot and when its slot holds an unwrapped page, which the
  // test of pages that do not zoom relies on.
  QQuickItem* page(int index) {
    QQuickItem* slot = itemNamed(h_, QStringLiteral("media-page-photo-%1").arg(index));
    return slot ? findItem(slot, QStringLiteral("zoomablePage")) : nullptr;
  }
  bool locked() const { return pager_->property("pagingLocked").toBool(); }
  int current() const { return pager_->property("current").toInt(); }
  // Events are drained before returning, so callers can read the new scale straight away. The lock
  // still needs endFrame().
  void doubleTap(QPoint p) {
    QTest::mouseClick(h_.window(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseDClick(h_.window(), Qt::LeftButton, Qt::NoModifier, p);
    drainEvents();
  }
  // The drag covers 310 of the pager's 400 px at half its height. The same gesture serves both
  // ways: a locked pager must ignore it and an unlocked one must turn the page.
  void swipeLeft() { mouseDrag(h_.window(), QPoint(350, 150), QPoint(40, 150), 16); }
  // Two fingers 160 px apart that move to 200 (the pinch starts there), spread to 300
  // and come back to endDistance: the scale ends at endDistance / 200.
  void pinch(int endDistance) {
    // Created on the first pinch and reused by later ones, since one test pinches twice.
    static QPointingDevice* touch = QTest::createTouchDevice();
    auto left = [](int d) { return QPoint(200 - d / 2, 150); };
    // The right finger is placed from the left one, not from the centre, so that odd distances
    // stay exact: for 201 the left is at 200 - 100 = 100 and the right at 100 + 201 = 301.
    auto right = [](int d) { return QPoint(200 - d / 2 + d, 150); };
    QTest::touchEvent(h_.window(), touch).press(0, left(160)).press(1, right(160));
    renderFrame(h_.window());
    // The scales on the way are 1, 1.25, 1.5, 1.25 and the final one. Each move is rendered by
    // itself, so something that samples once per frame can see the peak. Both fingers move in one
    // touch event, which is sent when the temporary sequence is destroyed at the semicolon.
    for (int d : {200, 250, 300, 250, endDistance}) {
      QTest::touchEvent(h_.window(), touch).move(0, left(d)).move(1, right(d));
      renderFrame(h_.window());
    }
    // The fingers lift where they last were, so the release adds no movement to the final scale.
    QTest::touchEvent(h_.window(), touch).release(0, left(endDistance)).release(1, right(endDistance));
    renderFrame(h_.window());
  }

  KitHarness h_;
  // Shared with the kit, which load() hands it to; the test keeps its own reference to end frames.
  std::shared_ptr<ManualEndOfFrame> frames_ = std::make_shared<ManualEndOfFrame>();
  // Belongs to the QML scene in h_ and is set by load(), so every test calls that first.
  QObject* pager_ = nullptr;
};

TEST_F(PagerTest, ADoubleTapZoomsAroundThePointAndLocksPagingAtTheEndOfTheFrame) {
  load();
  QQuickItem* zoomable = page(0);
  ASSERT_TRUE(zoomable);
  // Away from the centre on purpose: doubling around the centre of the 400 x 300 page would move
  // this point to (40, 30), and the mapping check below would catch it.
  const QPoint tapped(120, 90);
  doubleTap(tapped);
  EXPECT_EQ(zoomable->property("zoomScale").toDouble(), 2);
  // The tapped point stays where it was.
  QQuickItem* content = findItem(zoomable, QStringLiteral("zoomableContent"));
  EXPECT_EQ(content->mapToItem(zoomable, QPointF(tapped)), QPointF(tapped));
  EXPECT_FALSE(locked());  // the pager rebuilds after the frame
  // At least one piece of work must have been waiting for the end of the frame, which shows that
  // the lock was deferred and not merely missed.
  EXPECT_GE(frames_->endFrame(), 1);
  EXPECT_TRUE(locked());
  // The lock has to reach the inner view, because that is what would take the swipe.
  EXPECT_FALSE(h_.findObject(QStringLiteral("mediaPagerView"))->property("interactive").toBool());
  swipeLeft();
  EXPECT_EQ(current(), 0);

  doubleTap(tapped);
  EXPECT_EQ(zoomable->property("zoomScale").toDouble(), 1);
  EXPECT_TRUE(zoomable->property("identity").toBool());
  // Without this the pager would still be locked and the next swipe would do nothing.
  frames_->endFrame();
  EXPECT_FALSE(locked());
  swipeLeft();
  ASSERT_TRUE(waitUntil([&] { return current() == 1; }, 3000));
  // The list has recorded page changes since loading, so a single entry also proves that the swipe
  // made while locked turned no page, not even late.
  EXPECT_EQ(pager_->parent()->property("changes").toList(), QVariantList{1});
}

TEST_F(PagerTest, APinchEndingAtOnePointZeroZeroFiveSnapsBackAndAtOnePointZeroTwoStays) {
  load();
  QQuickItem* zoomable = page(0);
  double largest = 1;
  // Every change of scale asks for a frame, so the watcher below gets to sample it. The string
  // form of connect is needed because the signal is declared in QML and has no C++ member to point
  // to.
  QObject::connect(zoomable, SIGNAL(zoomScaleChanged()), h_.window(), SLOT(update()));
  // The pinch ends close to 1x, so the final scale cannot show that the page ever zoomed; the
  // largest scale seen per frame can.
  const auto watch = QObject::connect(h_.window(), &QQuickWindow::afterFrameEnd,
                                      [&] { largest = std::max(largest, zoomable->property("zoomScale").toDouble()); });
  pinch(201);  // 1.005
  // The lambda holds references to locals of this test, while the window lives on in the fixture,
  // so the connection must end before they do.
  QObject::disconnect(watch);
  // 300 px apart against the 200 px where the pinch began.
  EXPECT_NEAR(largest, 1.5, 1e-6);  // the fingers did zoom on the way
  frames_->endFrame();
  EXPECT_TRUE(zoomable->property("identity").toBool()) << zoomable->property("zoomScale").toDouble();
  EXPECT_FALSE(locked());

  // Starts from the identity that the first pinch snapped back to, so the scale is 204 / 200. The
  // two pinches sit on either side of the snapping limit.
  pinch(204);  // 1.02
  frames_->endFrame();
  EXPECT_NEAR(zoomable->property("zoomScale").toDouble(), 1.02, 1e-6);
  EXPECT_TRUE(locked());
}

TEST_F(PagerTest, TheWheelZoomsAroundThePointerAndAWheelBackBelowOneSnapsToOneX) {
  load();
  QQuickItem* zoomable = page(0);
  const QPoint at(300, 100);
  // An angle delta with no pixel delta and no scroll phase is what a plain mouse wheel sends; 120
  // is one notch. sendEvent delivers it before returning.
  auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(at), QPointF(h_.window()->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(h_.window(), &event);
    drainEvents();
  };
  QQuickItem* content = findItem(zoomable, QStringLiteral("zoomableContent"));
  // Taken before zooming, in the content's own coordinates, so that mapping it back afterwards
  // shows how far the zoom moved it.
  const QPointF under = content->mapFromItem(zoomable, QPointF(at));
  wheel(120);
  EXPECT_GT(zoomable->property("zoomScale").toDouble(), 1.1);
  // The point under the pointer stays under it.
  const QPointF now = content->mapToItem(zoomable, under);
  EXPECT_NEAR(now.x(), at.x(), 1e-3);
  EXPECT_NEAR(now.y(), at.y(), 1e-3);
  frames_->endFrame();
  EXPECT_TRUE(locked());
  // Back past 1x (towards the lower limit): the page returns to the identity.
  wheel(-240);
  // One notch in and two notches out would end below 1x, so the page must land exactly on the
  // identity instead of a smaller scale.
  EXPECT_TRUE(zoomable->property("identity").toBool()) << zoomable->property("zoomScale").toDouble();
  frames_->endFrame();
  EXPECT_FALSE(locked());
}

TEST_F(PagerTest, PagesThatDoNotZoomAreNeverWrappedAndNeverLock) {
  load("zoomableAt: index => index !== 0");
  // Page 0 is not wrapped, so the lookup finds no zoomable item in it. Page 1 is wrapped and
  // already built, though page 0 is the current one.
  EXPECT_FALSE(page(0));
  EXPECT_TRUE(page(1));
  doubleTap(QPoint(200, 150));
  frames_->endFrame();
  EXPECT_FALSE(locked());
  EXPECT_EQ(pager_->property("zoomedKeys").toMap().size(), 0);
}

TEST_F(PagerTest, AnEmptyPagerIsNeverLockedAndAPageThatGoesWhileZoomedUnlocks) {
  load();
  doubleTap(QPoint(200, 150));
  frames_->endFrame();
  ASSERT_TRUE(locked());
  // Removes every page while photo-0 is still zoomed; its entry must go too, or the pager would
  // stay locked with nothing left to zoom out.
  pager_->setProperty("itemCount", 0);
  drainEvents();
  frames_->endFrame();
  EXPECT_EQ(pager_->property("zoomedKeys").toMap().size(), 0);
  EXPECT_FALSE(locked());
  // Reports a zoom for a key that no longer has a page, as a late signal might. An empty pager
  // must stay unlocked even then. Functions written in QML take their arguments as QVariant.
  QMetaObject::invokeMethod(pager_, "setZoomed", Q_ARG(QVariant, QStringLiteral("photo-0")), Q_ARG(QVariant, true));
  frames_->endFrame();
  EXPECT_FALSE(locked());
}

TEST(MediaTileTest, HeartButtonTogglesOnceByKeyAndRingsOnlyForKeyboardFocus) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    id: root
    property int toggles: 0
    property bool fav: false
    MediaTile { objectName: "tile"; x: 20; y: 20; width: 160; height: 160; label: "IMG_0042"
                favourite: root.fav; togglesFavourite: true; onToggleFavourite: { root.toggles++; root.fav = !root.fav } }
})"));
  // Key events and active focus need an active window.
  h.window()->requestActivate();
  QObject* root = h.findObject(QStringLiteral("tile"))->parent();
  QQuickItem* heart = itemNamed(h, QStringLiteral("media-tile-favourite"));
  QQuickItem* ring = itemNamed(h, QStringLiteral("media-tile-favourite-focus-ring"));
  ASSERT_TRUE(heart && ring);
  EXPECT_EQ(heart->size(), QSizeF(44, 44));
  h.click(h.at(heart, 22, 22));
  EXPECT_EQ(root->property("toggles").toInt(), 1);
  EXPECT_FALSE(ring->isVisible());  // focus from the mouse shows no ring

  // The click left the focus here, so it is dropped first; Tab then brings it back from the
  // keyboard, which is the case that shows the ring.
  heart->setFocus(false);
  drainEvents();
  QTest::keyClick(h.window(), Qt::Key_Tab);
  drainEvents();
  ASSERT_TRUE(heart->hasActiveFocus());
  EXPECT_TRUE(ring->isVisible());
  // Each key must raise the count by exactly one, so a key that acted on both press and release
  // would fail here.
  h.key(Qt::Key_Space);
  EXPECT_EQ(root->property("toggles").toInt(), 2);
  h.key(Qt::Key_Return);
  EXPECT_EQ(root->property("toggles").toInt(), 3);
  h.key(Qt::Key_Enter);
  EXPECT_EQ(root->property("toggles").toInt(), 4);
}

TEST(MediaTileTest, AccessibleLabelsOfTheHeart) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Row {
    FavouriteButton { objectName: "on"; favourite: true }
    FavouriteButton { objectName: "off"; favourite: false }
    property string onName: children[0].Accessible.name
    property string offName: children[1].Accessible.name
})"));
  QObject* row = h.findObject(QStringLiteral("on"))->parent();
  // The name tells what a press will do, not the present state, so a favourite reads as "Remove".
  EXPECT_EQ(row->property("onName").toString(), QStringLiteral("Remove from favourites"));
  EXPECT_EQ(row->property("offName").toString(), QStringLiteral("Add to favourites"));
}

TEST(MediaTileTest, TheCaptionStopsShortOfTheHeartOnly) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Row {
    MediaTile { objectName: "withHeart"; width: 160; height: 160; label: "IMG_0042"; favourite: false; badge: "play_arrow" }
    MediaTile { objectName: "plain"; width: 160; height: 160; label: "IMG_0043" }
})"));
  h.frame();
  // The gap between the end of the caption and the right edge of a 160 px tile.
  auto captionRight = [&](const char* tile) {
    QQuickItem* text = findItem(itemNamed(h, QString::fromLatin1(tile)), QStringLiteral("mediaCaptionText"));
    return 160 - (text->x() + text->width());
  };
  // The heart costs the caption 28 px more than the plain margin of 8. A favourite of false still
  // shows the heart; only leaving the property out hides it.
  EXPECT_EQ(captionRight("withHeart"), 36);
  EXPECT_EQ(captionRight("plain"), 8);
  EXPECT_FALSE(findItem(itemNamed(h, QStringLiteral("plain")), QStringLiteral("mediaTileHeart"))->isVisible());
  EXPECT_TRUE(findItem(itemNamed(h, QStringLiteral("withHeart")), QStringLiteral("mediaTileHeart"))->isVisible());
  EXPECT_TRUE(findItem(itemNamed(h, QStringLiteral("withHeart")), QStringLiteral("mediaTileBadge"))->isVisible());
  EXPECT_FALSE(
      findItem(itemNamed(h, QStringLiteral("plain")), QStringLiteral("media-tile-selection-ring"))->isVisible());
}

TEST(CollectionTest, CountBadgeOnlyAboveZeroAndEmptyRowsTakeNoSpace) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    width: 600
    CollectionTile { objectName: "none"; coverIcon: "photo_album"; title: "Trips"; count: 0 }
    CollectionTile { objectName: "three"; coverIcon: "photo_album"; title: "Pets"; count: 3 }
    MediaCollectionRow { objectName: "loading"; loading: true; tiles: [ Component { CollectionTile { title: "A" } } ] }
    MediaCollectionRow { objectName: "empty" }
    MediaCollectionRow { objectName: "full"; tiles: [ Component { CollectionTile { title: "A" } }, Component { CollectionTile { title: "B" } } ] }
})"));
  h.frame();
  EXPECT_EQ(itemNamed(h, QStringLiteral("three"))->size(), QSizeF(120, 120));
  EXPECT_FALSE(findItem(itemNamed(h, QStringLiteral("none")), QStringLiteral("collectionTileBadge"))->isVisible());
  EXPECT_TRUE(findItem(itemNamed(h, QStringLiteral("three")), QStringLiteral("collectionTileBadge"))->isVisible());
  // This row already has a tile, yet loading still puts the skeleton on show.
  EXPECT_TRUE(findItem(itemNamed(h, QStringLiteral("loading")), QStringLiteral("collectionRowSkeleton"))->isVisible());
  EXPECT_EQ(itemNamed(h, QStringLiteral("empty"))->height(), 0);
  EXPECT_EQ(itemNamed(h, QStringLiteral("full"))->height(), 120);
}

TEST(AlbumPickerTest, SubtitlesAndRetry) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    id: root
    property var changes: []
    property int retries: 0
    AlbumPickerRow { objectName: "row"; width: 400; name: "Camera"; itemCount: 12; totalBytes: 3000000; unknownSizeCount: 2
                     onChanged: value => root.changes = root.changes.concat([value]); onRetry: root.retries++ }
})"));
  QObject* row = h.findObject(QStringLiteral("row"));
  QObject* root = row->parent();
  // Megabytes are counted in 1024 x 1024 bytes: 3000000 / 1048576 is 2.86, shown as 2.9.
  EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("12 items \u00b7 2.9 MB \u00b7 2 of unknown size"));
  row->setProperty("unknownSizeCount", 0);
  EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("12 items \u00b7 2.9 MB"));
  // The count and the size are still set, so this also checks that a failure takes precedence over
  // them.
  row->setProperty("measureFailed", true);
  drainEvents();
  EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("Could not measure this album"));
  QQuickItem* retry = itemNamed(h, QStringLiteral("album-measure-retry"));
  EXPECT_FALSE(retry->isVisible());
  row->setProperty("canRetry", true);
  drainEvents();
  ASSERT_TRUE(retry->isVisible());
  h.click(h.at(retry, retry->width() / 2, retry->height() / 2));
  EXPECT_EQ(root->property("retries").toInt(), 1);
  row->setProperty("measureFailed", false);
  // An invalid QVariant clears the count, so the row has no finished figure to show while it
  // measures.
  row->setProperty("itemCount", QVariant());
  row->setProperty("measuring", true);
  EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("Measuring\u2026"));
  h.click(h.at(qobject_cast<QQuickItem*>(row), 200, 22));
  QQuickItem* box = itemNamed(h, QStringLiteral("albumCheckbox"));
  h.click(h.at(box, 20, 20));
  // One change for the click on the row and one for the checkbox, so the checkbox does not trigger
  // the row as well. Both are true because nothing here writes the new value back to the row.
  EXPECT_EQ(root->property("changes").toList(), (QVariantList{true, true}));
}

TEST(SectionBarTest, SelectingAnotherSectionMovesTheLabel) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
MediaSectionBar {
    objectName: "bar"; width: 420
    sections: [{ icon: "photo_library", label: "Timeline", value: 0 }, { icon: "folder", label: "Folders", value: 1 },
               { icon: "favorite", label: "Favourites", value: 2 }]
    current: 0
    onSelected: value => current = value
})")) << h.lastError().toStdString();
  auto labelWidth = [&](const char* key) {
    return findItem(itemNamed(h, QString::fromLatin1(key)), QStringLiteral("sectionLabelPart"))->width();
  };
  // The label of the current section grows to its width over time, so it is polled, while the
  // others stay at zero.
  ASSERT_TRUE(waitUntil([&] { return labelWidth("media-section-timeline") > 20; }, 2000));
  EXPECT_EQ(labelWidth("media-section-folders"), 0);
  QQuickItem* folders = itemNamed(h, QStringLiteral("media-section-folders"));
  h.click(h.at(folders, folders->width() / 2, 18));
  EXPECT_EQ(h.findObject(QStringLiteral("bar"))->property("current").toInt(), 1);
  // Both halves must hold at once: the old label fully closed and the new one open.
  ASSERT_TRUE(waitUntil(
      [&] { return labelWidth("media-section-timeline") == 0 && labelWidth("media-section-folders") > 20; }, 2000));
  EXPECT_GT(folders->width(), itemNamed(h, QStringLiteral("media-section-timeline"))->width());
}

TEST(MediaDateHeaderTest, DesktopSizeFromTenTwentyFour) {
  // The two widths sit on either side of the limit, each in a new harness whose window has that
  // width.
  for (int width : {1024, 1023}) {
    KitHarness h;
    ASSERT_TRUE(h.loadKit("MediaDateHeader { objectName: \"header\"; label: \"Mon 4 March\" }", width, 300));
    QObject* header = h.findObject(QStringLiteral("header"));
    EXPECT_EQ(header->property("text").toString(), QStringLiteral("MON 4 MARCH"));
    EXPECT_EQ(header->property("font").value<QFont>().pixelSize(), width >= 1024 ? 12 : 11);
  }
}

}  // namespace
}  // namespace lk::test
