#include <gtest/gtest.h>

#include <QQuickItem>
#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QUrl>

#include <atomic>

#include "core/theme/quick/circle_image_item.h"
#include "core/http/http_client.h"
#include "core/utils/timer_source.h"
#include "fakes/fake_http_server.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

// Lives in the unnamed namespace, so it does not clash with the helper of the same name in the
// sign-in tests.
QQuickItem* item(KitHarness& h, const char* name) {
  return qobject_cast<QQuickItem*>(h.findObject(QString::fromLatin1(name)));
}

// A 24-pixel button answers over 44 pixels, which is (44 - 24) / 2 = 10 beyond each edge. The
// clicks fall 9 outside, which counts, and 11 outside, which does not.
TEST(KitButtonsTest, SmallButtonAnswersWithin44ButNotBeyond) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    property int taps: 0
    AppIconButton { objectName: "small"; x: 100; y: 100; width: 24; height: 24; icon: "close"; onTapped: parent.taps++ }
})",
                        300, 300))
      << h.lastError().toStdString();
  QObject* root = h.findObject(QStringLiteral("small"))->parent();
  QQuickItem* small = item(h, "small");
  h.click(h.at(small, -9, 12));
  EXPECT_EQ(root->property("taps").toInt(), 1);
  h.click(h.at(small, -11, 12));
  EXPECT_EQ(root->property("taps").toInt(), 1);
  // 9 below the lower edge, at y = 33 in the button's own coordinates; the tap area reaches down
  // to 34.
  h.click(h.at(small, 12, 24 + 9));
  EXPECT_EQ(root->property("taps").toInt(), 2);
  h.click(h.at(small, 12, -11));
  EXPECT_EQ(root->property("taps").toInt(), 2);
}

// Busy blocks the tap and drops the shadow. The second half clears busy and repeats the same
// click, which shows that it was busy, and not the click's position, that stopped the first one.
TEST(KitButtonsTest, BusyPrimaryShowsOnlyTheSpinnerIgnoresTapsAndHasNoShadow) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    property int taps: 0
    PrimaryButton { objectName: "primary"; x: 40; y: 40; label: "Save"; busy: true; onTapped: parent.taps++ }
})",
                        300, 200))
      << h.lastError().toStdString();
  QQuickItem* button = item(h, "primary");
  QObject* root = button->parentItem();
  QQuickItem* spinner = item(h, "buttonSpinner");
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(button->property("elevated").toBool());
  h.click(h.at(button, button->width() / 2, button->height() / 2));
  EXPECT_EQ(root->property("taps").toInt(), 0);

  // Takes the pointer off the button first: under the pointer it would show the larger hero
  // shadow, not the card shadow expected below.
  h.hover(QPointF(290, 190));
  button->setProperty("busy", false);
  drainEvents();
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_TRUE(button->property("elevated").toBool());
  QObject* decoration = h.findObject(QStringLiteral("buttonDecoration"));
  const QVariantList shadows = decoration->property("shadows").toList();
  ASSERT_EQ(shadows.size(), 1);
  EXPECT_EQ(shadows[0].toMap().value(QStringLiteral("blur")).toDouble(), 14);  // card
  h.click(h.at(button, button->width() / 2, button->height() / 2));
  EXPECT_EQ(root->property("taps").toInt(), 1);
}

TEST(KitButtonsTest, HoverLiftsToHeroShadowAndPressSinks) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item { PrimaryButton { objectName: "primary"; x: 40; y: 40; label: "Go" } })",
                        300, 200));
  QQuickItem* button = item(h, "primary");
  QObject* decoration = h.findObject(QStringLiteral("buttonDecoration"));
  h.hover(h.at(button, 10, 10));
  // The hovered state arrives through the event loop, so the shadows are read only once it is set.
  ASSERT_TRUE(waitUntil([&] { return button->property("hovered").toBool(); }, 2000));
  const QVariantList shadows = decoration->property("shadows").toList();
  ASSERT_EQ(shadows.size(), 1);
  EXPECT_EQ(shadows[0].toMap().value(QStringLiteral("blur")).toDouble(), 28);  // hero
  EXPECT_EQ(shadows[0].toMap().value(QStringLiteral("y")).toDouble(), 14);

  // The press scales the button's first child, not the button itself. A child placed before it in
  // the QML would make this test look at the wrong item.
  QQuickItem* scaler = button->childItems().value(0);
  ASSERT_TRUE(scaler);
  // Press and release are sent apart, so that the sunken state lasts long enough to be seen.
  QTest::mousePress(h.window(), Qt::LeftButton, Qt::NoModifier, h.at(button, 10, 10).toPoint());
  // The scale may take some time to get there, hence the wait, and the tolerance for rounding in
  // the floating-point value.
  EXPECT_TRUE(waitUntil([&] { return qAbs(scaler->scale() - 0.97) < 1e-6; }, 2000));
  QTest::mouseRelease(h.window(), Qt::LeftButton, Qt::NoModifier, h.at(button, 10, 10).toPoint());
  EXPECT_TRUE(waitUntil([&] { return qAbs(scaler->scale() - 1.0) < 1e-6; }, 2000));
}

// A leading component takes the place of the icon even when both are given, and fullWidth fills
// the parent.
TEST(KitButtonsTest, SecondaryLeadingReplacesIconAndFullWidthStretches) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item { Column {
    width: 320
    SecondaryButton {
        objectName: "secondary"; label: "Sign in"; icon: "login"
        leading: Component { Rectangle { objectName: "leadingMark"; width: 18; height: 18 } }
    }
    PrimaryButton { objectName: "wide"; label: "Continue"; fullWidth: true }
} })",
                        400, 200));
  QQuickItem* mark = item(h, "leadingMark");
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->isVisible());
  bool iconShown = false;
  // Searches all items below the button for a visible "login" glyph, so the check does not depend
  // on where the icon sits.
  for (QObject* o : h.findObject(QStringLiteral("secondary"))->findChildren<QQuickItem*>()) {
    if (o->property("glyph").toString() == QStringLiteral("login") && qobject_cast<QQuickItem*>(o)->isVisible())
      iconShown = true;
  }
  EXPECT_FALSE(iconShown);
  // 320 is the Column's width; the window is 400 wide, so the button follows its parent and not
  // the window.
  EXPECT_EQ(item(h, "wide")->width(), 320);
}

// Hover changes the colour only of a card that can be tapped and has no colour of its own. A set
// colour stays, and a plain card does not react.
TEST(KitCardsTest, HoverColourRules) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    spacing: 20
    AppCard { objectName: "tappable"; width: 200; height: 60; tappable: true }
    AppCard { objectName: "coloured"; width: 200; height: 60; tappable: true; color: Theme.status.warningContainer }
    AppCard { objectName: "plain"; width: 200; height: 60 }
})",
                        400, 300));
  QObject* theme = h.theme();
  QObject* colors = theme->property("colors").value<QObject*>();
  QObject* tokens = theme->property("tokens").value<QObject*>();
  QObject* status = theme->property("status").value<QObject*>();
  struct Case {
    const char* name;
    QColor expected;
  };
  const Case cases[] = {{"tappable", colorProp(tokens, "hover")},
                        {"coloured", colorProp(status, "warningContainer")},
                        {"plain", colorProp(colors, "surface")}};
  // One pointer goes from card to card, so each card is read while it is the hovered one.
  for (const Case& c : cases) {
    QQuickItem* card = item(h, c.name);
    h.hover(h.at(card, 100, 30));
    EXPECT_EQ(colorProp(card, "effectiveColor"), c.expected) << c.name;
  }
  // The three cards and their gaps end at 200 by 220, so this point is off all of them and the
  // hover colour has to go.
  h.hover(QPointF(390, 290));
  EXPECT_EQ(colorProp(item(h, "tappable"), "effectiveColor"), colorProp(colors, "surface"));
}

// Checks where each tone takes its colours from, and that they change with the theme.
TEST(KitStatusTest, ToneColoursAndHeroDots) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    StatusBanner { objectName: "neutral"; width: 300; message: "n"; tone: AppStatusTone.Neutral }
    StatusBanner { objectName: "warn"; width: 300; message: "w"; tone: AppStatusTone.Warning; iconTone: AppStatusTone.Danger }
    StatusDot { objectName: "heroOff"; online: false; onHero: true }
    StatusDot { objectName: "off"; online: false }
})",
                        400, 300));
  QObject* colors = h.theme()->property("colors").value<QObject*>();
  QObject* status = h.theme()->property("status").value<QObject*>();
  // The neutral border uses the general outline colour, not one from the status set.
  EXPECT_EQ(item(h, "neutral")->property("border").value<QObject*>()->property("color").value<QColor>(),
            colorProp(colors, "outline"));
  // iconTone recolours only the icon; background and border keep the banner's warning tone.
  QQuickItem* warn = item(h, "warn");
  EXPECT_EQ(colorProp(warn, "color"), colorProp(status, "warningContainer"));
  EXPECT_EQ(warn->property("border").value<QObject*>()->property("color").value<QColor>(),
            colorProp(status, "warning"));
  EXPECT_EQ(colorProp(findItem(warn, QStringLiteral("bannerIcon")), "color"), colorProp(colors, "error"));

  // On the hero background the offline dot has one fixed colour in both modes, while the ordinary
  // dot below has one for each.
  for (int mode : {1, 2}) {
    h.setThemeMode(mode);
    EXPECT_EQ(colorProp(item(h, "heroOff"), "dotColor"), QColor(QStringLiteral("#FCA5A5")));
  }
  h.setThemeMode(1);
  EXPECT_EQ(colorProp(item(h, "off"), "dotColor"), QColor(QStringLiteral("#C0362C")));
  h.setThemeMode(2);
  EXPECT_EQ(colorProp(item(h, "off"), "dotColor"), QColor(QStringLiteral("#F3837A")));
  // Tone colours follow a theme switch.
  EXPECT_EQ(colorProp(warn, "color"), QColor(QStringLiteral("#33260F")));
  EXPECT_EQ(colorProp(findItem(warn, QStringLiteral("bannerIcon")), "color"), QColor(QStringLiteral("#F3837A")));
}

// The action of a banner stays inside its frame, past the message and the row's spacing.
TEST(KitStatusTest, BannerActionStaysInsideTheFrame) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
StatusBanner {
    objectName: "banner"; width: 300; message: "A message long enough to wrap onto a second line of the banner"
    action: Component { Item { objectName: "bannerAction"; implicitWidth: 60; implicitHeight: 20 } }
})",
                        400, 200));
  QQuickItem* banner = item(h, "banner");
  QQuickItem* action = item(h, "bannerAction");
  ASSERT_TRUE(banner && action);
  // The action may sit several items deep, so its rectangle is mapped into the banner's
  // coordinates before the comparison.
  const QRectF box = action->mapRectToItem(banner, QRectF(0, 0, action->width(), action->height()));
  // The frame keeps 16 free on the right: 300 - 16 = 284, so the 60-wide action starts at 224.
  EXPECT_DOUBLE_EQ(box.right(), banner->width() - 16);
}

// Values outside 0 to 1 are cut to the nearest end: 1.4 gives 1 and -0.2 gives 0. The first bar
// sets no tone and gets the primary colour.
TEST(KitLoadingTest, ProgressBarClampsAndNeutralIsPrimary) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    AppProgressBar { objectName: "over"; width: 200; value: 1.4 }
    AppProgressBar { objectName: "under"; width: 200; value: -0.2; tone: AppStatusTone.Warning }
})",
                        300, 100));
  QObject* colors = h.theme()->property("colors").value<QObject*>();
  QObject* status = h.theme()->property("status").value<QObject*>();
  EXPECT_EQ(item(h, "over")->property("fraction").toDouble(), 1.0);
  EXPECT_EQ(colorProp(item(h, "over"), "barColor"), colorProp(colors, "primary"));
  EXPECT_EQ(item(h, "under")->property("fraction").toDouble(), 0.0);
  EXPECT_EQ(colorProp(item(h, "under"), "barColor"), colorProp(status, "warning"));
}

// Animation is off in both skeletons, so that the test alone sets the shimmer's phase and no frame
// can move it in between.
TEST(KitLoadingTest, SkeletonGridAndShimmerPosition) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    Skeleton { objectName: "grid"; shape: "grid"; count: 3; width: 208; animate: false }
    Skeleton { objectName: "line"; shape: "line"; lineWidth: 200; animate: false }
})",
                        300, 400));
  QQuickItem* grid = item(h, "grid");
  QList<QQuickItem*> cells;
  for (QQuickItem* c : findItems(grid, QStringLiteral("skeletonCell"))) cells.append(c);
  ASSERT_EQ(cells.size(), 3);
  // Puts the cells in reading order, row first and then column, so the checks do not lean on the
  // order in which the search finds them.
  std::sort(cells.begin(), cells.end(),
            [](QQuickItem* a, QQuickItem* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
  // Two cells of 100 and a gap of 8 fill the width of 208. The third cell wraps to the next row at
  // y = 108, and the grid is 100 + 8 + 100 = 208 high.
  EXPECT_EQ(cells[0]->width(), 100);
  EXPECT_EQ(cells[0]->height(), 100);
  EXPECT_EQ(cells[1]->x(), 108);
  EXPECT_EQ(cells[2]->x(), 0);
  EXPECT_EQ(cells[2]->y(), 108);
  EXPECT_EQ(grid->height(), 208);

  QQuickItem* bar = findItem(item(h, "line"), QStringLiteral("skeletonBar"));
  ASSERT_TRUE(bar);
  // Calls a QML function, which takes and returns QVariant. p is the place along the bar, from 0
  // at the left edge to 1 at the right.
  auto colorAt = [&](double p) {
    QVariant out;
    QMetaObject::invokeMethod(bar, "colorAt", Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, p));
    return out.value<QColor>();
  };
  const QColor track = colorProp(bar, "track");
  const QColor highlight = colorProp(bar, "highlight");
  // At 0 ms only the track colour shows.
  bar->setProperty("phase", 0.0);
  // Samples both ends and points between, so a highlight already reaching into the bar would be
  // noticed.
  for (double p : {0.0, 0.25, 0.5, 0.75, 1.0}) EXPECT_EQ(colorAt(p), track) << p;
  // The highlight centre crosses the left edge at 240 ms, the middle at 480, the right at 720.
  struct Case {
    double phase;
    double centre;
  };
  // The centre runs at 400 pixels per phase over a 200-pixel bar: (0.5 - 0.25) * 400 = 100. At
  // phase 0 that puts it at -100, left of the bar. 240 ms at phase 0.25 makes a full run 960 ms.
  for (const Case& c : {Case{0.25, 0}, Case{0.5, 100}, Case{0.75, 200}}) {
    bar->setProperty("phase", c.phase);
    EXPECT_DOUBLE_EQ(bar->property("highlightCentre").toDouble(), c.centre) << c.phase;
    // Turns the centre from pixels into the 0 to 1 place that colorAt expects, e.g. 100 / 200 =
    // 0.5.
    EXPECT_EQ(colorAt(c.centre / 200), highlight) << c.phase;
  }
}

TEST(KitLoadingTest, EmptyStateStacksMessageChipAction) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
EmptyState {
    width: 400; height: 400
    icon: "photo_library"; title: "No media yet"; message: "Nothing here"; comingSoon: true
    action: Component { PrimaryButton { label: "Add" } }
})",
                        400, 400));
  // Positions are read below, so the layout has to have run once.
  h.frame();
  // Scene coordinates, because the three items need not share a parent.
  const double msg = item(h, "emptyMessage")->mapToScene(QPointF()).y();
  const double chip = item(h, "comingSoonChip")->mapToScene(QPointF()).y();
  const double action = item(h, "emptyAction")->mapToScene(QPointF()).y();
  EXPECT_LT(msg, chip);
  EXPECT_LT(chip, action);
}

// Covers a picture that cannot be loaded, a busy avatar and a name with nothing in it but spaces.
TEST(KitAvatarTest, InitialsFallbackAndBadgeGeometry) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    AppAvatar { objectName: "broken"; name: "ada  byron lovelace"; radius: 40; editable: true
                imageUrl: "file:///nonexistent/larkspen-avatar.png" }
    AppAvatar { objectName: "busy"; name: "x"; radius: 40; editable: true; busy: true }
    AppAvatar { objectName: "plain"; name: "   "; radius: 20 }
})",
                        300, 400));
  QQuickItem* broken = item(h, "broken");
  // Loading fails some time after the URL is set, so the flag is waited for.
  ASSERT_TRUE(waitUntil([&] { return broken->property("imageFailed").toBool(); }, 3000));
  // The diameter is 2 * 40 = 80, and being editable adds 12 to each side length for the badge. The
  // plain avatar further down has no such extra: 2 * 20 = 40.
  EXPECT_EQ(broken->width(), 92);
  EXPECT_EQ(broken->height(), 92);
  QQuickItem* initials = findItem(broken, QStringLiteral("avatarInitials"));
  // The first letters of the first and last word, in capitals. The middle name is skipped, and the
  // double space does not count as a word.
  EXPECT_EQ(initials->property("text").toString(), QStringLiteral("AL"));
  EXPECT_TRUE(initials->isVisible());
  // Same URL again: still failed; another URL: tried again.
  broken->setProperty("imageUrl", QStringLiteral("file:///nonexistent/larkspen-avatar.png"));
  EXPECT_TRUE(broken->property("imageFailed").toBool());
  broken->setProperty("imageUrl", QStringLiteral("file:///nonexistent/other.png"));
  // Read straight after the change, before the new URL has had time to fail as well. Draining
  // events in between could set the flag again.
  EXPECT_FALSE(broken->property("imageFailed").toBool());

  QQuickItem* busy = item(h, "busy");
  // While busy, the spinner badge takes the place of the edit badge, although the avatar is still
  // editable.
  EXPECT_TRUE(findItem(busy, QStringLiteral("app-avatar-busy-badge"))->isVisible());
  EXPECT_FALSE(findItem(busy, QStringLiteral("app-avatar-edit-badge"))->isVisible());
  QQuickItem* plain = item(h, "plain");
  EXPECT_EQ(plain->width(), 40);
  // A name of spaces has no initials, so a question mark is shown.
  EXPECT_EQ(findItem(plain, QStringLiteral("avatarInitials"))->property("text").toString(), QStringLiteral("?"));
}

// The same picture is used as a file and as a data URL, so both ways of loading can succeed and
// only imageSource tells which one was taken.
TEST(KitAvatarTest, BytesWinOverUrlAndPicturesLoad) {
  TempDir dir;
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(dir.file(QStringLiteral("a.png"))));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  const QString fileUrl = QUrl::fromLocalFile(dir.file(QStringLiteral("a.png"))).toString();
  const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());

  KitHarness h;
  ASSERT_TRUE(h.loadKit(
      "Column { AppAvatar { objectName: \"both\"; name: \"Ada\" } AppAvatar { objectName: \"url\"; name: \"Ada\" } }"));
  QQuickItem* both = item(h, "both");
  // Both sources are set here, and the bytes must win.
  both->setProperty("imageUrl", fileUrl);
  both->setProperty("imageBytes", dataUrl);
  QQuickItem* url = item(h, "url");
  url->setProperty("imageUrl", fileUrl);
  drainEvents();
  EXPECT_EQ(both->property("imageSource").toString(), dataUrl);
  EXPECT_EQ(url->property("imageSource").toString(), fileUrl);
  for (QQuickItem* a : {both, url}) {
    QQuickItem* picture = findItem(a, QStringLiteral("avatarImage"));
    EXPECT_EQ(picture->property("status").toInt(), 1 /* Ready */);
    EXPECT_FALSE(findItem(a, QStringLiteral("avatarInitials"))->isVisible());
  }
  // A corrupt picture falls back to the initials.
  url->setProperty("imageBytes", QStringLiteral("data:image/png;base64,bm90IGFuIGltYWdl"));
  drainEvents();
  // The file URL is still set and loaded a moment ago, yet broken bytes lead to the initials and
  // not back to that picture.
  EXPECT_TRUE(url->property("imageFailed").toBool());
  EXPECT_TRUE(findItem(url, QStringLiteral("avatarInitials"))->isVisible());
}

// Web pictures come through the engine's HttpClient, interceptors included, and
// one over the bound is refused as its bytes arrive, not after all of them. What the
// server gets rid of also counts the socket buffers and what Qt's network thread read
// ahead before the abort reached it: under load it sent up to 75 MiB for a 16 MiB
// bound, so the answer is made far longer than that.
TEST(KitAvatarTest, WebPicturesComeThroughTheHttpClientWithinTheirBound) {
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  fakes::FakeHttpServer server;
  // The handler reads png by reference. png is declared before the server and so is still there
  // whenever a request comes in.
  server.route("GET", "/avatar.png", [&png](const fakes::HttpRequest&) {
    return fakes::HttpResponse::text(200, png.toStdString(), "image/png");
  });
  constexpr size_t kPiece = 256 * 1024;
  // With the bound of 16 MiB this makes 1 GiB, sent in pieces of 256 KiB.
  constexpr size_t kTotal = 64 * CircleImageItem::kMaxBytes;
  // Atomic because the handler that writes them may run on another thread than the test that reads
  // them.
  std::atomic<size_t> written{0};
  std::atomic<bool> finished{false};
  server.routeStream("GET", "/huge.png", [&](const fakes::HttpRequest&, std::shared_ptr<fakes::ResponseStream> out) {
    // The loop below ends early when write() returns false, so written tells how much was sent
    // before the client hung up.
    out->sendHead(200, {{"Content-Type", "image/png"}});
    while (written < kTotal && out->write(std::string(kPiece, 'p'))) written += kPiece;
    out->close();
    finished = true;
  });

  // Adds a header that nothing else in this test sets. Finding it on the server proves that the
  // picture was fetched through the client's interceptors.
  class Marker final : public HttpInterceptor {
  public:
    QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
      request.headers.set("X-Picture", "kit");
      co_return InterceptorAction::next();
    }
  };
  KitHarness h;
  auto timers = std::make_shared<QtTimerSource>();
  auto client = HttpClient::create(HttpClientOptions{}, *timers);
  client->addInterceptor(std::make_shared<Marker>());
  // Tied to the engine and set before the avatar is loaded, so that its first picture already goes
  // through this client.
  CircleImageItem::setHttpClient(h.engine(), timers, client);
  ASSERT_TRUE(h.loadKit(R"(AppAvatar { objectName: "web"; name: "Ada" })"));
  QQuickItem* web = item(h, "web");
  QQuickItem* picture = findItem(web, QStringLiteral("avatarImage"));
  const QString base = QString::fromStdString(server.baseUrl());

  web->setProperty("imageUrl", base + QStringLiteral("/avatar.png"));
  ASSERT_TRUE(waitUntil([&] {
    return picture->property("status").toInt() == 1; /* Ready */
  }));
  EXPECT_EQ(server.requests("GET", "/avatar.png").at(0).header("X-Picture"), "kit");

  web->setProperty("imageUrl", base + QStringLiteral("/huge.png"));
  // The avatar reports the failure as soon as the bound is passed, which can be well before the
  // server notices.
  ASSERT_TRUE(waitUntil([&] { return web->property("imageFailed").toBool(); }));
  // Waits for the handler to finish, which makes written final and ends its use of the local
  // variables it refers to.
  ASSERT_TRUE(waitUntil([&] { return finished.load(); }));
  // A quarter of 1 GiB is 256 MiB, far above the 75 MiB seen under load and far below the whole
  // answer.
  EXPECT_LT(written.load(), kTotal / 4) << "the picture was refused as its bytes arrived";
  EXPECT_TRUE(findItem(web, QStringLiteral("avatarInitials"))->isVisible());
}

// One snippet holds both parts: the avatar counts edits, and the menu stores the index of the
// chosen entry.
TEST(KitAvatarTest, EditBadgeAndMenu) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    property int edits: 0
    property int chosen: -1
    AppAvatar { objectName: "avatar"; x: 20; y: 20; name: "Ada"; radius: 40; editable: true; onEdit: parent.edits++ }
    AvatarMenu { objectName: "menu"; x: 200; y: 20; name: "Ada"
                 items: [{ label: "Profile", icon: "person" }, { label: "Sign out", icon: "logout", key: "menu-sign-out" }]
                 onTriggered: index => parent.chosen = index }
})",
                        400, 300));
  QQuickItem* avatar = item(h, "avatar");
  QObject* root = avatar->parentItem();
  // The editable avatar is 80 + 12 = 92 on each side, so (68, 68) lies towards the lower right
  // corner, where the click has to count as an edit.
  h.click(h.at(avatar, 92 - 24, 92 - 24));
  EXPECT_EQ(root->property("edits").toInt(), 1);

  QQuickItem* menu = item(h, "menu");
  h.click(h.at(menu, 20, 20));
  ASSERT_TRUE(waitUntil([&] { return menu->property("menuOpen").toBool(); }, 2000));
  // Found by the key given in items, and looked up only after the menu has opened.
  QQuickItem* signOut = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("menu-sign-out")));
  ASSERT_TRUE(signOut);
  h.click(h.at(signOut, 20, signOut->height() / 2));
  // Counting starts at 0, so "Sign out" is 1; the initial -1 would mean that nothing was chosen.
  EXPECT_EQ(root->property("chosen").toInt(), 1);
  // Choosing an entry also closes the menu.
  EXPECT_TRUE(waitUntil([&] { return !menu->property("menuOpen").toBool(); }, 2000));
}

// A count of 0 hides the badge and takes its width away as well. 99 is still written out, and 128
// shows as "99+".
TEST(KitSmallTest, BadgeCollapseToggleAndBadgeDot) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    property int taps: 0
    Column {
        AppBadge { objectName: "zero"; count: 0 }
        AppBadge { objectName: "n99"; count: 99 }
        AppBadge { objectName: "n128"; count: 128 }
        CollapseToggle { objectName: "toggle" }
    }
    RoundIconButton { objectName: "round"; x: 200; y: 100; icon: "notifications"; badgeDot: true; onTapped: parent.taps++ }
})",
                        400, 300));
  QQuickItem* zero = item(h, "zero");
  EXPECT_FALSE(zero->isVisible());
  EXPECT_EQ(zero->implicitWidth(), 0);
  EXPECT_EQ(item(h, "n99")->property("label").toString(), QStringLiteral("99"));
  EXPECT_EQ(item(h, "n128")->property("label").toString(), QStringLiteral("99+"));
  QQuickItem* toggle = item(h, "toggle");
  EXPECT_EQ(toggle->property("effectiveTooltip").toString(), QStringLiteral("Collapse sidebar"));
  // The tooltip names what the next click will do, so it changes along with the state.
  toggle->setProperty("collapsed", true);
  EXPECT_EQ(toggle->property("effectiveTooltip").toString(), QStringLiteral("Expand sidebar"));

  QQuickItem* round = item(h, "round");
  QQuickItem* dot = findItem(round, QStringLiteral("round-icon-button-badge-dot"));
  ASSERT_TRUE(dot);
  // The dot lies on top of the button. It must let the click through, or the button would have a
  // dead spot there.
  h.click(h.at(dot, 4, 4));
  EXPECT_EQ(round->parentItem()->property("taps").toInt(), 1);
}

TEST(KitInputTest, TextFieldLimitAndSegmentedChoice) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    property var changes: []
    property var reselections: []
    AppTextField { objectName: "field"; width: 300; label: "Name"; labelAbove: true; maxLength: 32 }
    AppSegmented {
        objectName: "seg"
        segments: [{ value: "system", label: "System" }, { value: "light", label: "Light" }, { value: "dark", label: "Dark" }]
        selected: "system"
        onChanged: value => { parent.changes = parent.changes.concat([value]); selected = value }
        onReselected: value => parent.reselections = parent.reselections.concat([value])
    }
})",
                        400, 300));
  QQuickItem* field = item(h, "field");
  QQuickItem* input = findItem(field, QStringLiteral("textInput"));
  ASSERT_TRUE(input);
  input->forceActiveFocus();
  for (int i = 0; i < 40; ++i) QTest::keyClick(h.window(), Qt::Key_X);
  drainEvents();
  EXPECT_EQ(field->property("text").toString().size(), 32);

  // labelAbove: the label once, above the field, and no floating label inside.
  int labels = 0;
  for (QQuickItem* t : findItems(field, QString())) {
    if (t->property("text").toString() == QStringLiteral("Name") && t->isVisible()) ++labels;
  }
  EXPECT_EQ(labels, 1);

  QQuickItem* dark = item(h, "segment-dark");
  ASSERT_TRUE(dark);
  h.click(h.at(dark, dark->width() / 2, dark->height() / 2));
  h.click(h.at(dark, dark->width() / 2, dark->height() / 2));
  const QVariantList changes = item(h, "seg")->parentItem()->property("changes").toList();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0].toString(), QStringLiteral("dark"));
  // The second tap, on the selected segment, changes nothing but is told apart.
  const QVariantList reselections = item(h, "seg")->parentItem()->property("reselections").toList();
  ASSERT_EQ(reselections.size(), 1);
  EXPECT_EQ(reselections[0].toString(), QStringLiteral("dark"));
}

TEST(KitInputTest, TheHintShowsInAnEmptyFieldOnly) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    AppTextField { objectName: "above"; width: 300; label: "Name"; labelAbove: true; hint: "Your name" }
    AppTextField { objectName: "floating"; width: 300; label: "Mail"; hint: "you@example.com" }
})",
                        400, 300));
  const auto hintShown = [&](const char* name) {
    QQuickItem* hint = findItem(item(h, name), QStringLiteral("textHint"));
    return hint && hint->isVisible() ? hint->property("text").toString() : QString();
  };
  EXPECT_EQ(hintShown("above"), QStringLiteral("Your name"));
  // A floating label stands in the empty field until it has focus; then the hint.
  EXPECT_EQ(hintShown("floating"), QString());
  QQuickItem* input = findItem(item(h, "floating"), QStringLiteral("textInput"));
  ASSERT_TRUE(input);
  input->forceActiveFocus();
  drainEvents();
  EXPECT_EQ(hintShown("floating"), QStringLiteral("you@example.com"));
  QTest::keyClick(h.window(), Qt::Key_X);
  drainEvents();
  EXPECT_EQ(hintShown("floating"), QString());
}

TEST(KitSmallTest, FixedHeightListScrollsWithTrailingLineLast) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Item {
    FixedHeightList {
        objectName: "list"; width: 300
        lines: { const out = []; for (let i = 1; i <= 50; ++i) out.push("line " + i); return out }
        trailingLine: "and more"
    }
    AppText { objectName: "markup"; y: 220; text: "<b>bold</b><img src='http://127.0.0.1:9/x.png'>" }
})",
                        400, 300));
  QQuickItem* list = item(h, "list");
  h.frame();
  // The list has a height of its own, 200, however many lines it holds.
  EXPECT_EQ(list->height(), 200);
  QQuickItem* view = findItem(list, QStringLiteral("fixedHeightListView"));
  // 50 lines and the trailing one. That it is a row of the list means it scrolls along with the
  // others.
  EXPECT_EQ(view->property("count").toInt(), 51);
  EXPECT_GT(view->property("contentHeight").toDouble(), view->height());
  // Outside text stays text: no markup is rendered and nothing is fetched.
  QQuickItem* markup = item(h, "markup");
  EXPECT_EQ(markup->property("textFormat").toInt(), 0 /* Text.PlainText */);
  EXPECT_EQ(markup->property("lineCount").toInt(), 1);
}

// 100 rows of 30 make 3000 pixels in a view of 200, so there is plenty of room to scroll.
TEST(KitSmallTest, ListUnderMouseDragScrollDragsWithTheMouse) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
MouseDragScroll {
    width: 200; height: 200
    ListView {
        objectName: "dragList"; width: 200; height: 200
        model: 100
        delegate: AppText { text: "row " + index; height: 30 }
    }
})",
                        200, 200));
  auto* list = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("dragList")));
  ASSERT_TRUE(list);
  h.frame();
  QTest::mousePress(h.window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 180));
  // Moves up by 140 in steps of 10, because a drag is recognised from a series of moves; a single
  // jump might not be taken for one.
  for (int y = 170; y >= 40; y -= 10) {
    QTest::mouseMove(h.window(), QPoint(100, y));
  }
  QTest::mouseRelease(h.window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 40));
  h.frame();
  // Part of the 140 can go to the distance needed before a drag begins, so the check asks for
  // clear movement and not an exact offset.
  EXPECT_GT(list->property("contentY").toDouble(), 50);
}

TEST(KitThemeTest, ModeSwitchAnimatesAndSettlesOnTheDarkSet) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit("Item {}", 100, 100));
  QObject* theme = h.theme();
  QObject* colors = theme->property("colors").value<QObject*>();
  EXPECT_EQ(colorProp(colors, "surface"), QColor(QStringLiteral("#FFFFFF")));
  theme->setProperty("mode", 2);
  // Must be true at once, or the wait below could end before the animation had started.
  EXPECT_TRUE(theme->property("animating").toBool());
  ASSERT_TRUE(waitUntil([&] { return !theme->property("animating").toBool(); }, 3000));
  // Read only after the animation has ended; until then the colour lies somewhere between the two
  // sets.
  EXPECT_EQ(colorProp(colors, "surface"), QColor(QStringLiteral("#111B25")));
  // Qt reads eight hex digits as alpha first, so this is white with an alpha of 0x24, or 36 of
  // 255.
  EXPECT_EQ(colorProp(theme->property("tokens").value<QObject*>(), "trackWell"), QColor(QStringLiteral("#24FFFFFF")));
}

}  // namespace
}  // namespace lk::test
