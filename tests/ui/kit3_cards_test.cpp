/*
 * Loads small QML snippets into a KitHarness and checks what the items end up showing: texts,
 * colours, sizes, visibility and, where a property cannot tell, pixels of the grabbed window.
 * Services that a snippet depends on are set on the kit before it loads. Items are looked up by
 * objectName, so a renamed object in the QML breaks the lookup here. After new data is set, a
 * frame or an event drain runs before the next read. Counters and strings on a snippet's root item
 * carry what its QML handlers did back to C++.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QImage>
#include <QQmlPropertyMap>
#include <QQuickItem>

#include <algorithm>

#include "core/network/connectivity_service.h"
#include "core/network/device_connectivity.h"
#include "core/p2p/fake_p2p_client.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_shadows.h"
#include "core/theme/app_status_tone.h"
#include "core/utils/detached.h"
#include "ui/kit2_test_support.h"

namespace lk::test {
namespace {

// Reads the item's own fillColor property rather than a rendered pixel. The item must exist, as
// there is no null check.
QColor fillOf(QQuickItem* i) { return i->property("fillColor").value<QColor>(); }
// An item that is not found gives the text "<missing>", so a comparison fails with a readable
// message instead of dereferencing null. It reads the text property whether or not the item is
// visible.
QString textOf(KitHarness& h, const char* name) {
  QQuickItem* i = itemNamed(h, QString::fromLatin1(name));
  return i ? i->property("text").toString() : QStringLiteral("<missing>");
}

// The offline card over this device's network and a P2P client with recorded failures.
struct OfflineFixture {
  KitHarness h;
  // Declared before connectivity, which is built from it: members are initialised in declaration
  // order. The device starts on wifi, so a test has to deliver another state to go offline.
  FixedConnectivityService service{{ConnectivityKind::wifi}};
  DeviceConnectivity connectivity{service};
  std::shared_ptr<FakeP2PClient> p2p = std::make_shared<FakeP2PClient>();
  // Stays null when the snippet does not load, so each test asserts on it before using status() or
  // tap().
  QObject* root = nullptr;

  // The props are pasted into the braces of the QML object after objectName and name, so they must
  // be valid QML with semicolons between them, such as "deviceId: \"nas-1\"; appOnly: true".
  explicit OfflineFixture(const char* props) {
    // Both services are in place before loadKit, so the card's first bindings already see this
    // fixture's network and client.
    kitOf(h).setDeviceConnectivity(&connectivity);
    kitOf(h).setP2PClient(p2p);
    root = h.loadKit(QByteArray("NasOfflineCard { objectName: \"card\"; name: \"Office <NAS>\"; ") + props + " }", 420,
                     300);
    drainEvents();
  }
  // Records a failed direct connection to the NAS.
  void failWith(P2PFailure failure) {
    // The scripted answer has no connection and carries the failure. It must be set before
    // connectFor, which is the call that uses it up. The card in the tests has the same device id,
    // nas-1, so the failure recorded here is the one it looks up.
    p2p->script({std::nullopt, failure});
    runDetached(p2p->connectFor(QStringLiteral("nas-1"), {}, QString(), std::nullopt, std::nullopt));
    // The connection attempt runs detached, so its result has to be worked off the event queue
    // before the card is made to read again.
    drainEvents();
    // Rebuild: a new failure inside the same client is read at the next build.
    kitOf(h).setP2PClient(p2p);
  }
  // Reads the map afresh at each call, so a test sees the state of that moment and need not hold
  // on to an old copy.
  QVariantMap status() const { return root->property("status").toMap(); }
  // Clicks 40 right and 20 down from the card's top left corner, a spot that does not depend on
  // the height of the card, which changes when the explanation opens.
  void tap() { h.click(h.at(qobject_cast<QQuickItem*>(root), 40, 20)); }
};

// Two reasons apply at once here, and the order between them is what is tested. On wifi the
// app-only state shows in a neutral tone; once the network is gone, that outranks it and the tone
// turns to danger, although appOnly is still true.
TEST(Kit3OfflineCardTest, NoNetworkComesBeforeAppOnly) {
  OfflineFixture f("deviceId: \"nas-1\"; appOnly: true");
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  EXPECT_EQ(f.status().value("statusText").toString(), QStringLiteral("App only"));
  EXPECT_EQ(f.status().value("tone").toInt(), static_cast<int>(AppStatusTone::neutral));
  f.service.deliver({ConnectivityKind::none});
  drainEvents();
  EXPECT_EQ(f.status().value("statusText").toString(), QStringLiteral("No network"));
  EXPECT_EQ(f.status().value("tone").toInt(), static_cast<int>(AppStatusTone::danger));
  // Icon and chip are checked apart from the status map, so a card that computes the right status
  // but does not pass it on to its parts fails too.
  EXPECT_EQ(itemNamed(f.h, "offlineIcon")->property("glyph").toString(), QStringLiteral("wifi_off"));
  EXPECT_EQ(itemNamed(f.h, "offlineChip")->property("label").toString(), QStringLiteral("No network"));
}

// The explanation is closed at first and each tap toggles it. It stays open while the failures
// change, so its text must follow them without another tap.
TEST(Kit3OfflineCardTest, ExplanationOnTapFromTheLastDirectFailure) {
  OfflineFixture f("deviceId: \"nas-1\"");
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  QQuickItem* explanation = itemNamed(f.h, "offlineExplanation");
  EXPECT_FALSE(explanation->isVisible());
  f.tap();
  EXPECT_TRUE(explanation->isVisible());
  EXPECT_EQ(explanation->property("text").toString(),
            QStringLiteral("NAS offline. Turn the NAS on and connect to the network."));
  // A signal failure does not change the advice: the text still starts as it did with no failure
  // recorded. Only the punch failure further down switches it to the blocked network.
  f.failWith(P2PFailure::signal);
  EXPECT_TRUE(explanation->property("text").toString().startsWith(QStringLiteral("NAS offline.")));
  f.failWith(P2PFailure::punch);
  EXPECT_TRUE(explanation->property("text").toString().startsWith(
      QStringLiteral("This network is blocking direct connections to your NAS.")));
  // The failure changes the explanation and not the short status, which stays "Offline" even when
  // the network is to blame.
  EXPECT_EQ(f.status().value("statusText").toString(), QStringLiteral("Offline"));
  f.h.saveScreenshot(QStringLiteral("kit3-offline-card"));
  f.tap();
  EXPECT_FALSE(explanation->isVisible());
}

// A punch failure on its own would blame the network, as the test above shows. With appOnly set
// the text about the app must win, whatever failure was recorded. The card starts expanded, so no
// tap is needed.
TEST(Kit3OfflineCardTest, AppOnlyWithAnyFailureTellsAboutBrowsers) {
  OfflineFixture f("deviceId: \"nas-1\"; appOnly: true; expanded: true");
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  f.failWith(P2PFailure::punch);
  EXPECT_EQ(f.status().value("statusText").toString(), QStringLiteral("App only"));
  EXPECT_TRUE(textOf(f.h, "offlineExplanation").startsWith(QStringLiteral("Reachable from the Larkspen app")));
}

// Two cards with the same method but opposite online states. The first has values on the edges: a
// used fraction above 1, a drive of unknown health, and temperatures on both sides of a limit. The
// second sits in an Item 900 wide, so that the lone layout has a parent to fill.
const char* kCards = R"(
Column {
    spacing: 16
    DeviceCard {
        objectName: "relay"
        cardData: ({ name: "Studio", online: true, method: ConnectionMethod.Relay, subtitle: "10.0.0.4",
                     usedFraction: 1.2, usageText: "9 TB / 8 TB", healthyDrives: 2, totalDrives: 3,
                     unknownDrives: 1, loaded: true, needsAttention: false,
                     drives: [{ label: "A", fraction: 0.5, temperature: 40, usageText: "1 / 2" },
                              { label: "B", fraction: 0.5, temperature: 40.4 },
                              { label: "C", fraction: 0.5, temperature: 55.1 }] })
    }
    Item {
        width: 900; height: 300
        DeviceCard {
            objectName: "lone"
            lone: true
            cardData: ({ name: "Home", online: false, method: ConnectionMethod.Relay, lastSeen: "6h ago",
                         needsAttention: true, subtitle: "192.168.1.20" })
        }
    }
}
)";

TEST(Kit3DeviceCardTest, RelayIsAmberOfflineIsRedAndBothSayInternet) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(kCards, 1200, 900)) << h.lastError().toStdString();
  h.frame();
  QQuickItem* relay = itemNamed(h, "relay");
  // In the Column a card keeps its own width of 318. The lone card below takes the 900 of its
  // parent instead.
  EXPECT_EQ(relay->width(), 318);
  // Gives the gradient's stops as variants. The checks here use value(0), which yields an invalid
  // colour for an empty list, so a missing gradient fails the comparison rather than crashing.
  auto gradientOf = [](QQuickItem* card) {
    return findItem(card, QStringLiteral("deviceCardGradient"))->property("colors").toList();
  };
  EXPECT_EQ(gradientOf(relay).value(0).value<QColor>(), AppColors::connectionGradientOf(ConnectionMethod::relay)[0]);
  EXPECT_EQ(findItem(relay, QStringLiteral("deviceCardMethod"))->property("label").toString(),
            QStringLiteral("INTERNET"));
  // The fraction 1.2 is capped for display, so the centre reads 100% and not 120%, although the
  // usage text says 9 TB of 8 TB.
  EXPECT_EQ(findItem(relay, QStringLiteral("donutCenter"))->property("text").toString(), QStringLiteral("100%"));
  EXPECT_EQ(findItem(relay, QStringLiteral("deviceCardHealth"))->property("label").toString(),
            QStringLiteral("2/3 healthy · 1 unknown"));
  // Temperatures: 40 green, 40.4 shown as 40 but amber, 55.1 red.
  const QList<QQuickItem*> temps = findItems(relay, QStringLiteral("driveTemperature"));
  // An assertion rather than an expectation, because the lines below index the list up to 2.
  ASSERT_EQ(temps.size(), 3);
  EXPECT_EQ(temps[0]->property("text").toString(), QStringLiteral("40°C"));
  EXPECT_EQ(colorProp(temps[0], "color"), AppColors::driveTemperatureCool());
  EXPECT_EQ(temps[1]->property("text").toString(), QStringLiteral("40°C"));
  // The colour is chosen from the unrounded value: 40.4 rounds to the text 40°C but is already
  // past the cool limit, so two drives with equal text differ in colour.
  EXPECT_EQ(colorProp(temps[1], "color"), AppColors::driveTemperatureWarm());
  EXPECT_EQ(colorProp(temps[2], "color"), AppColors::driveTemperatureHot());

  QQuickItem* lone = itemNamed(h, "lone");
  EXPECT_EQ(lone->width(), 900);
  // This card's method is relay as well, yet its first stop is the offline one: being offline
  // overrides the colour of the route. The method label still says INTERNET.
  EXPECT_EQ(gradientOf(lone).value(0).value<QColor>(), AppColors::offlineGradient()[0]);
  EXPECT_EQ(findItem(lone, QStringLiteral("deviceCardMethod"))->property("label").toString(),
            QStringLiteral("INTERNET"));
  // Offline: no attention chip, the subtitle stays.
  EXPECT_FALSE(findItem(lone, QStringLiteral("device-card-attention-chip"))->isVisible());
  // needsAttention is true in the data, but offline the chip stays hidden and leaves the subtitle
  // its place. The placeholder test below has the online case, where the chip shows and the
  // subtitle goes.
  EXPECT_TRUE(findItem(lone, QStringLiteral("deviceCardSubtitle"))->isVisible());
  EXPECT_EQ(findItem(lone, QStringLiteral("deviceCardStatus"))->property("text").toString(), QStringLiteral("Offline"));
  EXPECT_EQ(findItem(lone, QStringLiteral("deviceCardLastSeen"))->property("label").toString(),
            QStringLiteral("Last seen 6h ago"));
  h.saveScreenshot(QStringLiteral("kit3-device-cards"));
}

// The card's colour and shadow tell the route: every gradient stop and the shadow list
// by state, an offline card red whatever its method.
TEST(Kit3DeviceCardTest, GradientAndShadowByState) {
  struct Case {
    bool online;
    ConnectionMethod method;
    QList<QColor> gradient;
    ShadowList shadow;
  };
  // The stops are spelled out here instead of being taken from AppColors, so a change in the
  // palette fails this test. The shadows do come from AppShadows, so for them only the choice by
  // state is checked, not their values.
  const QList<QColor> blue{QColor("#3B82F6"), QColor("#2563EB"), QColor("#1D4ED8")};
  const QList<QColor> amber{QColor("#D97706"), QColor("#B45309"), QColor("#92400E")};
  const QList<QColor> teal{QColor("#0D9488"), QColor("#0F766E"), QColor("#115E59")};
  const QList<QColor> red{QColor("#F87171"), QColor("#DC2626"), QColor("#B91C1C")};
  // lan and wifi share one look. The last two rows differ in method only and expect the same red,
  // which shows that the method has no say once the card is offline.
  const Case cases[] = {
      {true, ConnectionMethod::lan, blue, AppShadows::heroOf(false)},
      {true, ConnectionMethod::wifi, blue, AppShadows::heroOf(false)},
      {true, ConnectionMethod::relay, amber, AppShadows::relayOf(false)},
      {true, ConnectionMethod::direct, teal, AppShadows::directOf(false)},
      {false, ConnectionMethod::direct, red, AppShadows::offlineOf(false)},
      {false, ConnectionMethod::lan, red, AppShadows::offlineOf(false)},
  };
  KitHarness h;
  QObject* root = h.loadKit("DeviceCard { cardData: ({ name: \"NAS\" }) }", 400, 400);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  QQuickItem* card = qobject_cast<QQuickItem*>(root);
  // One card runs through all the cases, so each pass also checks that gradient and shadow follow
  // a change of cardData and do not keep the look of the case before.
  for (const Case& c : cases) {
    // The whole map is replaced, so keys left out here are absent from the card's data and not
    // carried over. The method travels as its integer value.
    root->setProperty("cardData", QVariantMap{{"name", "NAS"}, {"online", c.online}, {"method", int(c.method)}});
    h.frame();
    // Names the failing case in the message, for example "offline " followed by the method's
    // number, since the loop would otherwise give the same line for each case.
    const std::string label = (c.online ? "online " : "offline ") + std::to_string(int(c.method));
    QList<QColor> gradient;
    for (const QVariant& v : findItem(card, QStringLiteral("deviceCardGradient"))->property("colors").toList())
      gradient.append(v.value<QColor>());
    EXPECT_EQ(gradient, c.gradient) << label;
    ShadowList shadow;
    // The property holds a list of maps. They are turned back into a ShadowList so that number,
    // order, colour, offset, blur and spread are compared in one step.
    for (const QVariant& v : findItem(card, QStringLiteral("deviceCardShadow"))->property("shadows").toList()) {
      const QVariantMap m = v.toMap();
      shadow.append({m.value("color").value<QColor>(), m.value("y").toDouble(), m.value("blur").toDouble(),
                     m.value("spread").toDouble()});
    }
    EXPECT_EQ(shadow, c.shadow) << label;
  }
}

// Takes one card through three states by replacing its data: online but not loaded, loaded without
// drives, and offline. The handlers count on the root item, so a click is proved by the signal it
// causes.
TEST(Kit3DeviceCardTest, PlaceholdersUntilLoadedAndTheAttentionChipOnlyOnline) {
  KitHarness h;
  QObject* root = h.loadKit(R"(
DeviceCard {
    property int attentions: 0
    property int reconnects: 0
    cardData: ({ name: "Home", online: true, method: ConnectionMethod.Lan, loaded: false, needsAttention: true,
                 subtitle: "192.168.1.20" })
    onAttention: () => attentions++
    onReconnect: () => reconnects++
})",
                            400, 400);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  QQuickItem* card = qobject_cast<QQuickItem*>(root);
  // Until loaded is true the figures are unknown, so the card shows a dash and "Checking…" instead
  // of a 0% that could be taken for a real value.
  EXPECT_EQ(findItem(card, QStringLiteral("donutCenter"))->property("text").toString(), QStringLiteral("—"));
  EXPECT_EQ(findItem(card, QStringLiteral("deviceCardHealth"))->property("label").toString(),
            QStringLiteral("Checking…"));
  QQuickItem* chip = findItem(card, QStringLiteral("device-card-attention-chip"));
  EXPECT_TRUE(chip->isVisible());
  EXPECT_FALSE(findItem(card, QStringLiteral("deviceCardSubtitle"))->isVisible());
  // Clicks the middle of the chip, worked out from its actual size, so the hit does not depend on
  // how wide its label is.
  h.click(h.at(chip, chip->width() / 2, chip->height() / 2));
  EXPECT_EQ(root->property("attentions").toInt(), 1);
  // Loaded with no drives is a known result, not a pending one: the label becomes "No drives", and
  // the absent usedFraction reads as 0% instead of the dash.
  root->setProperty("cardData", QVariantMap{{"name", "Home"}, {"online", true}, {"loaded", true}, {"totalDrives", 0}});
  h.frame();
  EXPECT_EQ(findItem(card, QStringLiteral("deviceCardHealth"))->property("label").toString(),
            QStringLiteral("No drives"));
  EXPECT_EQ(findItem(card, QStringLiteral("donutCenter"))->property("text").toString(), QStringLiteral("0%"));
  // Only name and online are given. The offline card brings the reconnect button, which is found
  // after the frame and not before.
  root->setProperty("cardData", QVariantMap{{"name", "Home"}, {"online", false}});
  h.frame();
  QQuickItem* reconnect = findItem(card, QStringLiteral("deviceCardReconnect"));
  h.click(h.at(reconnect, 20, 20));
  EXPECT_EQ(root->property("reconnects").toInt(), 1);
}

// Gathers the edge values of the small figures: fractions outside 0 to 1, a fraction not given, a
// strip with one entry, a delta without a colour, and a need that exactly equals the free space.
TEST(Kit3FiguresTest, DonutRingStripTileAndSpace) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    UsageDonut { objectName: "over"; fraction: 1.3; centerText: "130%" }
    UsageDonut { objectName: "under"; fraction: -0.1; centerText: "0%" }
    UsageRing { objectName: "unknownRing"; icon: "photo_rounded" }
    StatStrip { objectName: "three"; width: 400; items: [{ icon: "folder", label: "A", value: "1" },
        { icon: "folder", label: "B", value: "2" }, { icon: "folder", label: "C", value: "3" }] }
    StatStrip { objectName: "one"; width: 400; items: [{ icon: "folder", label: "A", value: "1" }] }
    StatTile { objectName: "noColour"; width: 200; height: 120; label: "Uploads"; value: "1,284"; delta: "+12%" }
    StatTile { objectName: "coloured"; width: 200; height: 120; label: "Uploads"; value: "1,284"; delta: "+12%";
               deltaColor: Theme.status.success }
    SpaceSummary { objectName: "fits"; width: 400; neededBytes: 2048; freeBytes: 2048; destination: "Drive D" }
    SpaceSummary { objectName: "short"; width: 400; neededBytes: 2049; freeBytes: 2048; destination: "Drive D";
                   unknownSizeCount: 2 }
})",
                        600, 1000))
      << h.lastError().toStdString();
  h.frame();
  QQuickItem* over = findItem(itemNamed(h, "over"), QStringLiteral("donutRing"));
  // The span is in sixteenths of a degree, so a full turn is 360 * 16 = 5760, negative for
  // clockwise as in Qt's arcs. The fraction 1.3 is capped at this one turn, while -0.1 below is
  // raised to 0. The centre text comes from the caller and is not capped.
  EXPECT_EQ(over->property("spanAngle16").toInt(), -360 * 16);
  EXPECT_EQ(fillOf(over), ColorScheme::light().error);
  QQuickItem* under = findItem(itemNamed(h, "under"), QStringLiteral("donutRing"));
  EXPECT_EQ(under->property("spanAngle16").toInt(), 0);
  EXPECT_EQ(fillOf(under), StatusColors::light()[StatusColors::usageLow]);
  QQuickItem* ring = findItem(itemNamed(h, "unknownRing"), QStringLiteral("usageRing"));
  // No fraction was given to this ring: it draws no arc, and its icon takes the neutral colour
  // instead of one that would suggest low usage.
  EXPECT_EQ(ring->property("spanAngle16").toInt(), 0);
  EXPECT_EQ(colorProp(findItem(itemNamed(h, "unknownRing"), QStringLiteral("usageRingIcon")), "color"),
            StatusColors::light()[StatusColors::neutral]);

  // findItems may also return dividers that exist but are hidden, so only visible ones are added
  // up. Dividers stand between entries: three entries show 2, a single entry shows 0.
  auto visibleDividers = [&](const char* strip) {
    int n = 0;
    for (QQuickItem* d : findItems(itemNamed(h, strip), QStringLiteral("statStripDivider"))) n += d->isVisible();
    return n;
  };
  EXPECT_EQ(visibleDividers("three"), 2);
  EXPECT_EQ(visibleDividers("one"), 0);
  // Both tiles have the same delta text. Without a deltaColor it is not shown at all, rather than
  // in some default colour.
  EXPECT_FALSE(findItem(itemNamed(h, "noColour"), QStringLiteral("statDelta"))->isVisible());
  EXPECT_TRUE(findItem(itemNamed(h, "coloured"), QStringLiteral("statDelta"))->isVisible());

  // Needed and free are both 2048, so 0 B are left, and an exact fit counts as fitting. One byte
  // more in the next case turns it into a shortage.
  EXPECT_EQ(findItem(itemNamed(h, "fits"), QStringLiteral("spaceMessage"))->property("text").toString(),
            QStringLiteral("Uses about 2.0 KB of 2.0 KB free on Drive D; 0 B left"));
  QQuickItem* shortOne = findItem(itemNamed(h, "short"), QStringLiteral("spaceMessage"));
  // 2049 bytes round to 2.0 KB just like 2048, so the two sizes look equal in the message. The
  // shortage is taken from the exact byte counts, 2049 - 2048 = 1, and this is what makes the
  // message make sense.
  EXPECT_EQ(shortOne->property("text").toString(),
            QStringLiteral("Needs 2.0 KB but Drive D has 2.0 KB free — 1 B short. 2 items of unknown size are not "
                           "counted"));
  EXPECT_EQ(colorProp(shortOne, "color"), ColorScheme::light().error);
}

// Each kind of row appears in two opposite forms in one column. The column is the root item and
// the parent of the rows, so their handlers write to parent.taps and parent.picked, and the test
// reads these from root.
TEST(Kit3RowsTest, BackupRowNotificationTileTabsAndNotice) {
  KitHarness h;
  QObject* root = h.loadKit(R"(
Column {
    property string picked
    property int taps: 0
    BackupRow { objectName: "missing"; width: 420; title: "Camera"; subtitle: "Phone backups/Camera"
                rowState: KitFormat.backupRowState("destination_missing"); lastRunAt: "2024-05-01T23:30:00-05:00"
                onTap: () => parent.taps++ }
    BackupRow { objectName: "never"; width: 420; title: "<i>x</i>"; rowState: KitFormat.backupRowState("gone?") }
    NotificationTile { objectName: "unread"; width: 420; title: "Backup complete"; body: "128 photos";
                       timeLabel: "2m ago"; tone: AppStatusTone.Success; unread: true }
    NotificationTile { objectName: "read"; width: 420; title: "Read"; tone: AppStatusTone.Direct }
    NasTabBar { objectName: "oneTab"; width: 420; entries: [{ id: "a", label: "A", online: true }] }
    NasTabBar { objectName: "tabs"; width: 420; selectedId: "a"; onSelected: id => parent.picked = id
                entries: [{ id: "a", label: "Home", online: true }, { id: "b", label: "Office", online: false }] }
    DestinationNotice { objectName: "three"; width: 420; viewers: ["Ada", "Bo", "Cy"] }
    DestinationNotice { objectName: "alone"; width: 420; viewers: [] }
})",
                            600, 1000);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  QQuickItem* missing = itemNamed(h, "missing");
  QQuickItem* line = findItem(missing, QStringLiteral("backupStatusLine"));
  // The last run is 23:30 at offset -05:00, which is already 04:30 on May 2 in UTC. The row must
  // show May 1, the date as written in the timestamp.
  EXPECT_EQ(line->property("text").toString(),
            QStringLiteral("Folder was removed on the NAS · Last backup 2024-05-01"));
  EXPECT_EQ(colorProp(line, "color"), ColorScheme::light().error);
  EXPECT_EQ(findItem(missing, QStringLiteral("backupGlyph"))->property("glyph").toString(),
            QStringLiteral("folder_off_rounded"));
  h.click(h.at(missing, 100, 20));
  EXPECT_EQ(root->property("taps").toInt(), 1);
  // The state name "gone?" is not a known one and falls back to "Up to date". With no lastRunAt
  // the second half says so in words instead of showing an empty date.
  EXPECT_EQ(findItem(itemNamed(h, "never"), QStringLiteral("backupStatusLine"))->property("text").toString(),
            QStringLiteral("Up to date · Not backed up yet"));

  QQuickItem* unread = itemNamed(h, "unread");
  EXPECT_EQ(colorProp(unread, "color"), ColorScheme::light().surfaceContainerHighestOr());
  EXPECT_TRUE(findItem(unread, QStringLiteral("notificationUnreadDot"))->isVisible());
  EXPECT_EQ(findItem(unread, QStringLiteral("notificationTitle"))->property("weight").toInt(), 700);
  EXPECT_EQ(findItem(unread, QStringLiteral("notificationGlyph"))->property("icon").toString(),
            QStringLiteral("check_circle_outline"));
  QQuickItem* read = itemNamed(h, "read");
  // A read tile has no background of its own. The alpha is compared and not the whole colour,
  // since the other channels of a transparent colour do not show.
  EXPECT_EQ(colorProp(read, "color").alpha(), 0);
  EXPECT_FALSE(findItem(read, QStringLiteral("notificationUnreadDot"))->isVisible());
  EXPECT_EQ(findItem(read, QStringLiteral("notificationTitle"))->property("weight").toInt(), 600);

  QQuickItem* oneTab = itemNamed(h, "oneTab");
  // With one entry there is nothing to switch between, so the bar is hidden, and its implicit
  // height must be 0 too so that it asks for no room.
  EXPECT_EQ(oneTab->implicitHeight(), 0);
  EXPECT_FALSE(oneTab->isVisible());
  // Entry b exists only in the bar with two entries, so the lookup by name cannot land in the
  // other bar.
  QQuickItem* office = itemNamed(h, "nas-tab-b");
  ASSERT_TRUE(office);
  EXPECT_FALSE(office->property("selected").toBool());
  EXPECT_TRUE(itemNamed(h, "nas-tab-a")->property("selected").toBool());
  h.click(h.at(office, office->width() / 2, 20));
  // The handler receives the id of the entry, "b", and not its label "Office" or its index. The
  // office tab is offline in the data and can be picked all the same.
  EXPECT_EQ(root->property("picked").toString(), QStringLiteral("b"));

  EXPECT_EQ(findItem(itemNamed(h, "three"), QStringLiteral("destinationMessage"))->property("text").toString(),
            QStringLiteral("Ada, Bo and Cy will also be able to see these files"));
  // An empty list of viewers is a valid state with its own glyph, the lock, and not a notice left
  // blank.
  EXPECT_EQ(findItem(itemNamed(h, "alone"), QStringLiteral("destinationGlyph"))->property("glyph").toString(),
            QStringLiteral("lock_rounded"));
}

TEST(Kit3PlayersTest, NowPlayingCounterFrameAndStudioMark) {
  KitHarness h;
  auto frames = std::make_shared<ManualEndOfFrame>();
  // Set before loading, so the overlay hands its callback to this object. The callback then waits
  // until the test calls endFrame, which makes the state before and after the frame observable.
  kitOf(h).setEndOfFrame(frames);
  QObject* root = h.loadKit(R"(
Column {
    property int toggles: 0
    NowPlayingBar { objectName: "bar"; width: 400; title: "Song"; playing: true; onTogglePlay: () => parent.toggles++ }
    NowPlayingBar { objectName: "idle"; width: 400; title: "Song"; playing: false }
    Row {
        objectName: "counterRow"
        PageCounterPill { objectName: "counter"; page: 3; pageCount: 12; shown: false }
        Rectangle { objectName: "afterCounter"; width: 10; height: 10 }
    }
    PdfPageFrame { objectName: "drawing"; width: 200; aspectRatio: 0.5 }
    PdfPageFrame { objectName: "failed"; width: 200; aspectRatio: 0.5; failed: true }
    PdfPageFrame { objectName: "drawn"; width: 200; aspectRatio: 0.5 }
    StudioMarkOverlay {
        objectName: "overlay"
        width: 1000; height: 1000
        imageSize: Qt.size(4000, 3000)
        studioName: "Northlight"
        logoBuilder: Component { Item { property bool failed: true } }
        Rectangle { anchors.fill: parent }
    }
    StudioMarkOverlay { objectName: "unnamed"; width: 100; height: 100; imageSize: Qt.size(10, 10) }
})",
                            1100, 2000);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  QQuickItem* bar = itemNamed(h, "bar");
  EXPECT_EQ(colorProp(bar, "color"), ColorScheme::light().surface);
  QQuickItem* toggle = findItem(bar, QStringLiteral("now-playing-toggle"));
  EXPECT_EQ(toggle->property("tooltip").toString(), QStringLiteral("Pause"));
  EXPECT_TRUE(toggle->isEnabled());
  // The snippet gives bar a handler for the toggle and none for stop, and idle gets no handler at
  // all. Of the three buttons only the one with a handler is expected to be enabled.
  EXPECT_FALSE(findItem(bar, QStringLiteral("now-playing-stop"))->isEnabled());
  h.click(h.at(toggle, 20, 20));
  EXPECT_EQ(root->property("toggles").toInt(), 1);
  QQuickItem* idle = findItem(itemNamed(h, "idle"), QStringLiteral("now-playing-toggle"));
  EXPECT_EQ(idle->property("tooltip").toString(), QStringLiteral("Play"));
  EXPECT_FALSE(idle->isEnabled());

  // The counter fades but keeps its place in the row.
  QQuickItem* counter = itemNamed(h, "counter");
  EXPECT_TRUE(waitUntil([&] { return counter->opacity() == 0; }, 2000));
  // A Row leaves invisible children out of its layout. Were the counter hidden instead of only
  // faded to opacity 0, afterCounter would slide to x 0.
  EXPECT_TRUE(counter->isVisible());
  EXPECT_GT(itemNamed(h, "afterCounter")->x(), 0);
  EXPECT_EQ(findItem(counter, QStringLiteral("pageCounterText"))->property("text").toString(),
            QStringLiteral("3 / 12"));

  // The drawn page: a bitmap of other proportions is stretched over the page's frame.
  QImage page(60, 40, QImage::Format_RGB32);
  // The bitmap is 60 by 40 in a single colour, wider than high, while the frame is twice as high
  // as it is wide. The colour makes the covered area easy to recognise in the grabbed window.
  page.fill(QColor(0x12, 0x34, 0x56));
  itemNamed(h, "drawn")->setProperty("image", QVariant::fromValue(page));
  h.frame();
  for (const char* name : {"drawing", "failed", "drawn"}) {
    QQuickItem* frame = itemNamed(h, name);
    // Height is width / aspectRatio = 200 / 0.5 = 400 in all three states, so a page that finishes
    // or fails does not move the pages below it.
    EXPECT_EQ(frame->height(), 400) << name;
  }
  EXPECT_TRUE(findItem(itemNamed(h, "drawing"), QStringLiteral("pdfPageDrawing"))->isVisible());
  EXPECT_FALSE(findItem(itemNamed(h, "drawing"), QStringLiteral("pdfPageImage"))->isVisible());
  EXPECT_TRUE(findItem(itemNamed(h, "failed"), QStringLiteral("pdfPageFailed"))->isVisible());
  QQuickItem* drawn = itemNamed(h, "drawn");
  EXPECT_FALSE(findItem(drawn, QStringLiteral("pdfPageDrawing"))->isVisible());
  QQuickItem* bitmap = findItem(drawn, QStringLiteral("pdfPageImage"));
  ASSERT_TRUE(bitmap->isVisible());
  EXPECT_EQ(QSizeF(bitmap->width(), bitmap->height()), QSizeF(200, 400));
  const QImage shot = h.window()->grabWindow();
  // Two points near opposite corners and one in the middle. Fitted with its proportions kept, the
  // bitmap would be about 133 high, and the points at y 20 and y 380 would miss it. Scene points
  // are used directly as pixels, which needs a device pixel ratio of 1.
  for (const QPointF p : {QPointF(20, 20), QPointF(100, 200), QPointF(180, 380)}) {
    EXPECT_EQ(shot.pixelColor(drawn->mapToScene(p).toPoint()), QColor(0x12, 0x34, 0x56)) << p.x() << "," << p.y();
  }

  QQuickItem* overlay = itemNamed(h, "overlay");
  QQuickItem* mark = findItem(overlay, QStringLiteral("studio-mark"));
  EXPECT_TRUE(mark->isVisible());
  EXPECT_FALSE(mark->isEnabled());  // taps reach the picture
  // The 4000 by 3000 picture fits the 1000 square as 1000 by 750, with 125 free above and below,
  // so its bottom edge is at 875. The mark ends at 805 + 165 = 970 and 680 + 165 = 845, which is
  // 30 from the picture's right and bottom edges. It is placed by the picture, not by the
  // overlay's own box.
  EXPECT_EQ(QRectF(mark->x(), mark->y(), mark->width(), mark->height()), QRectF(805, 680, 165, 165));
  // The logo failed while building: the name takes its place after the frame, not before.
  EXPECT_FALSE(overlay->property("logoFailed").toBool());
  EXPECT_FALSE(findItem(overlay, QStringLiteral("studio-mark-name"))->isVisible());
  // The return value counts the callbacks run for items that still exist. Exactly 1 also shows
  // that nothing else in this snippet was waiting for the end of the frame.
  EXPECT_EQ(frames->endFrame(), 1);
  EXPECT_TRUE(overlay->property("logoFailed").toBool());
  EXPECT_TRUE(findItem(overlay, QStringLiteral("studio-mark-name"))->isVisible());
  // No name and no logo: nothing over the picture.
  EXPECT_FALSE(findItem(itemNamed(h, "unnamed"), QStringLiteral("studio-mark"))->isVisible());
}

// The floating snack bar is as wide as its message needs, up to 560, then wraps; the
// chip is a pill.
TEST(Kit3SnackBarTest, WidthFollowsTheMessage) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    spacing: 8
    AppSnackBar { objectName: "short"; message: "Copied." }
    AppSnackBar { objectName: "action"; message: "Copied."; actionLabel: "Undo" }
    AppSnackBar { objectName: "long"; message: "A long message about the files that were moved. ".repeat(4) }
    AppChip { objectName: "chip"; label: "Photos" }
})",
                        900, 600))
      << h.lastError().toStdString();
  h.frame();
  QQuickItem* shortBar = itemNamed(h, "short");
  // The width the text would like without wrapping. The bar with the action has the same message,
  // so this one value serves both checks and the widths do not depend on the font.
  const double message = findItem(shortBar, QStringLiteral("snackMessage"))->implicitWidth();
  EXPECT_DOUBLE_EQ(shortBar->width(), message + 24);
  QQuickItem* action = itemNamed(h, "action");
  // The parts add up: the message, 24 of padding, a gap of 8 and the button at its actual width.
  EXPECT_DOUBLE_EQ(action->width(), message + 24 + 8 + findItem(action, QStringLiteral("snackAction"))->width());
  QQuickItem* longBar = itemNamed(h, "long");
  // Four repeats of the sentence need more than the limit, so the width stops at exactly 560 and
  // the rest of the text goes into more lines.
  EXPECT_EQ(longBar->width(), 560);
  EXPECT_GT(longBar->height(), shortBar->height());  // wrapped
  QQuickItem* chip = itemNamed(h, "chip");
  EXPECT_EQ(chip->property("radius").toDouble(), chip->height() / 2);
}

// Accessible is an attached object, so the snippet copies its name and role into plain root
// properties that C++ can read with property().
TEST(Kit3ChartsTest, OneAccessibleImageAndTheLegendSwatches) {
  KitHarness h;
  QObject* root = h.loadKit(R"(
Column {
    readonly property string barsName: bars.Accessible.name
    readonly property int barsRole: bars.Accessible.role
    readonly property string linesName: lines.Accessible.name
    AppBarChart { id: bars; objectName: "bars"; width: 400; height: 240; semanticLabel: "Daily activity"
                  groups: [[1, 2, 3], [4, 5, 6]]; yLabel: v => v + " files"; xLabel: i => "Day " + i }
    AppLineChart { id: lines; objectName: "lines"; width: 400; height: 240; semanticLabel: "Storage trend"
                   lines: [{ colorIndex: 7, points: [{ x: 0, y: 1 }, { x: 1, y: 3 }] }] }
    ChartLegend { objectName: "legend"; width: 400; labels: ["Visits", "Downloads"] }
    Sparkline { objectName: "spark"; width: 100; values: [1] }
})",
                            500, 700);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  EXPECT_EQ(root->property("barsName").toString(), QStringLiteral("Daily activity"));
  EXPECT_EQ(root->property("barsRole").toInt(), static_cast<int>(QAccessible::Graphic));
  EXPECT_EQ(root->property("linesName").toString(), QStringLiteral("Storage trend"));
  auto* charts = qobject_cast<QQmlPropertyMap*>(h.theme()->property("charts").value<QObject*>());
  ASSERT_TRUE(charts);
  const QVariantList series = charts->value(QStringLiteral("series")).toList();
  // Must hold before series[1] and series[2] are read, and it fixes the number by which the colour
  // index wraps: 7 % 5 = 2.
  ASSERT_EQ(series.size(), 5);
  QQuickItem* swatch = itemNamed(h, "chart-legend-swatch-1");
  ASSERT_TRUE(swatch);
  EXPECT_EQ(colorProp(swatch, "color"), series[1].value<QColor>());
  // The line in colour 7 of five is colour 2: find it on screen.
  const QImage shot = h.window()->grabWindow();
  QQuickItem* lines = itemNamed(h, "lines");
  const QColor c2 = series[2].value<QColor>();
  bool found = false;
  // The scanned area lies inside the chart and leaves out its margins, where the labels stand.
  // Edge pixels of a smoothed line are blends, so an exact match needs a fully covered pixel; one
  // is enough and ends both loops.
  for (int x = 60; x < 380 && !found; ++x)
    for (int y = 10; y < 216 && !found; ++y) {
      const QPointF p = lines->mapToScene(QPointF(x, y));
      found = shot.pixelColor(p.toPoint()) == c2;
    }
  EXPECT_TRUE(found);
  h.saveScreenshot(QStringLiteral("kit3-charts"));
}

// Value labels wider than the standard room are drawn whole: the plot starts further
// right. A cut label shows only the 42 pixels left of the standard plot edge.
TEST(Kit3ChartsTest, WideValueLabelsAreDrawnWhole) {
  KitHarness h;
  QObject* root = h.loadKit(R"(
Rectangle {
    readonly property font labelFont: Theme.fontOf(Theme.charts.axisLabel)
    readonly property color gridColor: Theme.charts.grid
    color: "white"
    AppLineChart { objectName: "wide"; x: 40; y: 20; width: 400; height: 240
                   lines: [{ colorIndex: 0, points: [{ x: 0, y: 0 }, { x: 1, y: 1500000 }] }]
                   yLabel: v => v + " bytes" }
})",
                            480, 280);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  const QImage shot = h.window()->grabWindow();
  QQuickItem* chart = itemNamed(h, QStringLiteral("wide"));
  ASSERT_TRUE(chart);
  // The chart stands at 40, 20 in the window, so positions within the chart have to be shifted by
  // its origin before they are used as pixels.
  const QPoint origin = chart->mapToScene(QPointF(0, 0)).toPoint();
  const QColor grid = colorProp(root, "gridColor");
  const auto at = [&](int x, int y) { return shot.pixelColor(origin + QPoint(x, y)); };
  // The grid lines start at the plot's left edge.
  int plotLeft = -1;
  // Goes column by column from the left, so the first pixel in the grid colour has the smallest x.
  for (int x = 0; x < 200 && plotLeft < 0; ++x)
    for (int y = 0; y < 216 && plotLeft < 0; ++y)
      if (at(x, y) == grid) plotLeft = x;
  // Stops both when no grid pixel was found (-1) and when the plot starts at the very edge (0),
  // where no label would have room.
  ASSERT_GT(plotLeft, 0);
  // The labels' ink: whatever is not white left of it, above the bottom labels.
  int inkLeft = plotLeft;
  // The start values are the wrong way round on purpose: if no ink is found, the width inkRight -
  // inkLeft + 1 comes out as -plotLeft, and the check below fails.
  int inkRight = -1;
  for (int x = 0; x < plotLeft; ++x)
    for (int y = 0; y < 200; ++y) {
      const QColor c = at(x, y);
      // White adds up to 765, so sums above 705 count as background. This skips the faintest
      // smoothing at the edges of the letters.
      if (c.red() + c.green() + c.blue() > 3 * 255 - 60) continue;
      inkLeft = std::min(inkLeft, x);
      inkRight = std::max(inkRight, x);
    }
  // Measures with the chart theme's axis label font, so the expected width follows the font in use
  // on the machine running the test.
  const QFontMetricsF metrics(root->property("labelFont").value<QFont>());
  double widest = 0;
  for (const char* text : {"500000 bytes", "1000000 bytes", "1500000 bytes"})
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(text)));
  // Guards the test itself: in a font narrow enough for the labels to fit into 42 pixels, nothing
  // could be cut off and the next check would prove nothing.
  ASSERT_GT(widest, 42) << "the labels need more than the standard room";
  // The advance includes the blank sides of the first and last letter, and very faint edge pixels
  // were skipped, so the ink may be up to 4 pixels narrower than the text is measured.
  EXPECT_GE(inkRight - inkLeft + 1, widest - 4) << "ink " << inkLeft << ".." << inkRight << ", plot at " << plotLeft;
  // With the plot at 100, for example, the ink may reach column 95 at most. Labels that get their
  // full width must not run up to the grid.
  EXPECT_GE(plotLeft - inkRight, 5) << "the gap before the plot stays";
  h.saveScreenshot(QStringLiteral("kit3-chart-wide-labels"));
}

// Legend entries flow 16 apart within a row and rows stand 4 apart.
TEST(Kit3ChartsTest, LegendEntriesAndRowsSpacing) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
ChartLegend { width: 200; labels: ["Uploads", "Downloads", "Deletes", "Renames", "Shares", "Visits"] })",
                        400, 300))
      << h.lastError().toStdString();
  h.frame();
  QList<QRectF> boxes;
  for (int i = 0; i < 6; ++i) {
    QQuickItem* entry = itemNamed(h, QStringLiteral("chart-legend-entry-%1").arg(i));
    ASSERT_TRUE(entry);
    QQuickItem* swatch = itemNamed(h, QStringLiteral("chart-legend-swatch-%1").arg(i));
    // The label is the entry's second child. value(1) gives null when there is none, which the
    // assertion below catches, but an item inserted before the label would be measured in its
    // place.
    QQuickItem* text = entry->childItems().value(1);
    ASSERT_TRUE(swatch && text);
    // What shows: from the swatch to the end of the label.
    boxes.append(QRectF(entry->x(), entry->y(), text->x() + text->width(), entry->height()));
  }
  int rowBreaks = 0;
  for (int i = 1; i < 6; ++i) {
    // Entries with the same y share a row, and the gap is measured from the end of the previous
    // label to the start of the next entry. A different y means that a new row has begun.
    if (boxes[i].y() == boxes[i - 1].y()) {
      EXPECT_DOUBLE_EQ(boxes[i].x() - boxes[i - 1].right(), 16) << i;
    } else {
      ++rowBreaks;
      // A new row starts at the left edge again, and its distance is taken from the bottom of the
      // last entry in the row above.
      EXPECT_DOUBLE_EQ(boxes[i].x(), 0) << i;
      EXPECT_DOUBLE_EQ(boxes[i].y() - boxes[i - 1].bottom(), 4) << i;
    }
  }
  // Without a break the loop would check no row distance and still pass, so the six labels in a
  // width of 200 must really wrap.
  EXPECT_GE(rowBreaks, 1);
}

}  // namespace
}  // namespace lk::test
