// The dashboard cards' rules: the connection chip, the device row's chip and second
// line, the scroller's settling, the drive rows' texts and the storage hero's pill.

#include <gtest/gtest.h>

#include <QVariantList>

#include "features/dashboard/dashboard_cards.h"

namespace lk {
namespace {

// Online and probed unless told otherwise, so a test states only what differs. The name follows
// from the id: "a" gives "NAS a".
NasSummary nas(const char* id, bool online = true, bool probed = true) {
  NasSummary s;
  s.id = QString::fromLatin1(id);
  s.name = QStringLiteral("NAS ") + s.id;
  s.online = online;
  s.probed = probed;
  return s;
}

// Without a file system argument the name is empty, which leaves the size line without its " · "
// part.
DiskHealth disk(DiskStatus status, qint64 used, qint64 total, const char* fs = "") {
  DiskHealth d;
  d.label = QStringLiteral("Disk");
  d.status = status;
  d.usedBytes = used;
  d.totalBytes = total;
  d.filesystem = QString::fromLatin1(fs);
  return d;
}

// Each case gives both a live and a recorded transport, so that a rule reading the wrong one of
// the two yields another chip or none.
TEST(NasConnChipTest, TransportLinkActiveOrOtherAndOnline) {
  using T = ConnTransport;
  const std::optional<NasChip> none;
  struct Case {
    const char* what;
    std::optional<T> live;
    std::optional<T> recorded;  // the row's own transport
    ClientLink link;
    bool active;  // the row is the active NAS
    bool online;
    std::optional<NasChip> chip;
  };
  // For lan and origin the link decides: wifi gives the wifi chip, while ethernet, other and no
  // link give lan. The custom domain and cloudflare both read as relay. An offline transport, a
  // missing one or an offline row gives no chip.
  const Case cases[] = {
      {"lan on ethernet", T::lan, std::nullopt, ClientLink::ethernet, true, true, NasChip::lan},
      {"lan on wifi", T::lan, std::nullopt, ClientLink::wifi, true, true, NasChip::wifi},
      {"origin on wifi", T::origin, std::nullopt, ClientLink::wifi, true, true, NasChip::wifi},
      {"origin on another link", T::origin, std::nullopt, ClientLink::other, true, true, NasChip::lan},
      {"lan without a link", T::lan, std::nullopt, ClientLink::none, true, true, NasChip::lan},
      {"custom domain", T::customDomain, std::nullopt, ClientLink::wifi, true, true, NasChip::relay},
      {"cloudflare", T::cloudflare, std::nullopt, ClientLink::ethernet, true, true, NasChip::relay},
      {"direct", T::p2pDirect, std::nullopt, ClientLink::wifi, true, true, NasChip::direct},
      {"live offline", T::offline, std::nullopt, ClientLink::wifi, true, true, none},
      {"no live transport", std::nullopt, T::lan, ClientLink::wifi, true, true, none},
      {"active row ignores its own record", T::p2pDirect, T::lan, ClientLink::wifi, true, true, NasChip::direct},
      {"other NAS takes its record", T::lan, T::cloudflare, ClientLink::wifi, false, true, NasChip::relay},
      {"other NAS on lan by wifi", T::p2pDirect, T::lan, ClientLink::wifi, false, true, NasChip::wifi},
      {"other NAS without a record", T::lan, std::nullopt, ClientLink::wifi, false, true, none},
      {"other NAS recorded offline", T::lan, T::offline, ClientLink::wifi, false, true, none},
      {"offline NAS has no chip", T::lan, T::lan, ClientLink::wifi, true, false, none},
      {"offline other NAS has no chip", T::lan, T::lan, ClientLink::wifi, false, false, none},
  };
  for (const Case& c : cases) {
    NasSummary s = nas("a", c.online);
    s.transport = c.recorded;
    // The row's id is "a" throughout; naming "b" as the active one turns it into the other NAS.
    const std::optional<QString> active = c.active ? QStringLiteral("a") : QStringLiteral("b");
    EXPECT_EQ(nasConnChip(s, c.live, c.link, active), c.chip) << c.what;
  }
  // Without an active id the live transport serves every row.
  NasSummary other = nas("x");
  // The record alone would give relay, so the lan chip below proves that it was passed over.
  other.transport = ConnTransport::cloudflare;
  EXPECT_EQ(nasConnChip(other, ConnTransport::lan, ClientLink::ethernet, std::nullopt), NasChip::lan);
}

// LAN and WIFI share the info tone and differ by their label alone; the relay is the one chip with
// a warning tone.
TEST(NasConnChipTest, LabelsAndTones) {
  EXPECT_EQ(nasChipLabel(NasChip::lan), QStringLiteral("LAN"));
  EXPECT_EQ(nasChipLabel(NasChip::wifi), QStringLiteral("WIFI"));
  EXPECT_EQ(nasChipLabel(NasChip::relay), QStringLiteral("INTERNET"));
  EXPECT_EQ(nasChipLabel(NasChip::direct), QStringLiteral("DIRECT"));
  EXPECT_EQ(nasChipTone(NasChip::lan), AppStatusTone::info);
  EXPECT_EQ(nasChipTone(NasChip::wifi), AppStatusTone::info);
  EXPECT_EQ(nasChipTone(NasChip::relay), AppStatusTone::warning);
  EXPECT_EQ(nasChipTone(NasChip::direct), AppStatusTone::direct);
}

// The chip is handed in rather than worked out from the row, so a case can pair any row with any
// chip.
TEST(DeviceRowTest, OneChipByPrecedence) {
  using K = DeviceRowChipKind;
  struct Case {
    const char* what;
    std::optional<QString> tombstone;
    bool attention;
    bool online;
    bool probed;
    bool appOnly;
    std::optional<NasChip> chip;
    std::optional<K> kind;
    const char* label;
  };
  // Several conditions hold at once where precedence matters. The first row has a tombstone, needs
  // attention, is online and has a chip, yet reads "Reset"; the app-only row is also probed and
  // not online, yet does not read "Offline".
  const Case cases[] = {
      {"reset beats all", QStringLiteral("reset"), true, true, true, false, NasChip::lan, K::reset, "Reset"},
      {"other kinds are uninstalls", QStringLiteral("uninstall"), false, false, true, false, std::nullopt,
       K::uninstalled, "Uninstalled"},
      {"attention beats the connection", std::nullopt, true, true, true, false, NasChip::direct, K::attention,
       "Needs attention"},
      {"connection", std::nullopt, false, true, true, false, NasChip::relay, K::connection, "INTERNET"},
      {"app only", std::nullopt, false, false, true, true, std::nullopt, K::appOnly, "App only"},
      {"offline", std::nullopt, false, false, true, false, std::nullopt, K::offline, "Offline"},
      {"not probed", std::nullopt, false, false, false, false, std::nullopt, K::checking, "Checking..."},
      {"online without transport", std::nullopt, false, true, true, false, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    NasSummary s = nas("a", c.online, c.probed);
    s.tombstoneKind = c.tombstone;
    s.needsAttention = c.attention;
    s.appOnly = c.appOnly;
    const std::optional<DeviceRowChip> chip = deviceRowChip(s, c.chip);
    // An assertion rather than an expectation, because a missing chip would be dereferenced below.
    ASSERT_EQ(chip.has_value(), c.kind.has_value()) << c.what;
    // Reached without a chip only where none was expected, so there is no kind or label to
    // compare.
    if (!chip) continue;
    EXPECT_EQ(chip->kind, *c.kind) << c.what;
    EXPECT_EQ(chip->label, QString::fromUtf8(c.label)) << c.what;
  }
}

TEST(DeviceRowTest, SecondLineCountsDrives) {
  NasSummary s = nas("a");
  // Unknown details give a dash, while known details without disks give a zero, as the next check
  // shows.
  EXPECT_EQ(deviceRowSubtitle(s, std::nullopt), QStringLiteral("Unknown IP · — drives"));
  s.lanAddress = QStringLiteral("192.168.1.20");
  NasDetails details;
  EXPECT_EQ(deviceRowSubtitle(s, details), QStringLiteral("192.168.1.20 · 0 drives"));
  details.disks.append(disk(DiskStatus::healthy, 1, 2));
  // Only a count of one takes the singular; 0 and 3 read "drives".
  EXPECT_EQ(deviceRowSubtitle(s, details), QStringLiteral("192.168.1.20 · 1 drive"));
  details.disks.append(disk(DiskStatus::healthy, 1, 2));
  details.disks.append(disk(DiskStatus::healthy, 1, 2));
  EXPECT_EQ(deviceRowSubtitle(s, details), QStringLiteral("192.168.1.20 · 3 drives"));
}

// The page is the offset divided by 326, rounded and held between 0 and count - 1. The target is
// that page's start, but no more than the largest offset, and the move is animated when the target
// is over half a pixel away.
TEST(ScrollerSnapTest, NearestPageClampedToPagesAndOffset) {
  struct Case {
    double offset;
    int count;
    double maxOffset;
    ScrollerSnap snap;
  };
  // In the second case page 2 starts at 652, but three pages take 978 px and a 360 px view can
  // scroll only 618. In the case of 900 with two cards, 2.76 rounds to 3, is held to page 1 at
  // 326, and the row's end cuts that to 300.
  const Case cases[] = {
      {500, 3, 1000, {2, 652, true}},                                 // 1.53 rounds to 2
      {500, 3, 618, {2, 618, true}},                                  // three cards at 360 px: the row ends first
      {326, 3, 618, {1, 326, false}},                                 // on a page: no animation
      {326.4, 3, 618, {1, 326, false}},                               // within half a pixel
      {163, 3, 618, {1, 326, true}},                                  // a half rounds away from zero
      {162.9, 3, 618, {0, 0, true}},    {-40, 3, 618, {0, 0, true}},  // an overscroll before the start
      {2000, 3, 618, {2, 618, true}},                                 // past the last page
      {900, 2, 300, {1, 300, true}},    {0, 1, 0, {0, 0, false}},
  };
  // The comparison of the doubles is exact, which works because the targets expected here are
  // whole page starts or the largest offset itself.
  for (const Case& c : cases)
    EXPECT_EQ(scrollerSnap(c.offset, c.count, c.maxOffset), c.snap) << c.offset << " of " << c.count;
  // Without cards there is no page to settle on, so the defaults come back and nothing is
  // animated, although the offset is 100.
  EXPECT_EQ(scrollerSnap(100, 0, 0), ScrollerSnap{});
}

// Names in the table match in any case, as "exfat" and "EXFAT" show, and two names may share a
// label, as vfat and FAT32 do. Others such as "Ext4" keep the case they came in.
TEST(DiskRowTextTest, FileSystemLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"exfat", "exFAT"}, {"EXFAT", "exFAT"}, {"ntfs", "NTFS"},   {"apfs", "APFS"}, {"vfat", "FAT32"},
      {"FAT32", "FAT32"}, {"hfs", "HFS+"},    {"btrfs", "btrfs"}, {"Ext4", "Ext4"}, {"", ""},
  };
  for (const auto& [name, label] : cases)
    EXPECT_EQ(fileSystemLabel(QString::fromLatin1(name)), QString::fromLatin1(label)) << name;
}

// Three drives in turn: a readable one, one without a size and one that can't be read.
TEST(DiskRowTextTest, FractionSizeAndStatusLines) {
  const qint64 gb = 1'000'000'000;
  DiskHealth half = disk(DiskStatus::healthy, 45 * gb, 100 * gb, "EXFAT");
  EXPECT_DOUBLE_EQ(*diskUsedFraction(half), 0.45);
  // Only the joining words and the end are checked, so the test does not depend on how the two
  // sizes are written.
  EXPECT_TRUE(diskSizeLine(half).endsWith(QStringLiteral(" · exFAT"))) << diskSizeLine(half).toStdString();
  EXPECT_TRUE(diskSizeLine(half).contains(QStringLiteral(" of "))) << diskSizeLine(half).toStdString();
  // The narrow row puts the percentage into the status line; the wide one leaves it out.
  EXPECT_EQ(diskStatusLine(half, true), QStringLiteral("45% full · Healthy"));
  EXPECT_EQ(diskStatusLine(half, false), QStringLiteral("Healthy"));

  // A total of 0 allows no division, so there is no fraction and the narrow line falls back to the
  // status alone.
  DiskHealth empty = disk(DiskStatus::warning, 0, 0);
  EXPECT_FALSE(diskUsedFraction(empty));
  EXPECT_FALSE(diskSizeLine(empty).contains(QStringLiteral(" · ")));
  EXPECT_EQ(diskStatusLine(empty, true), QStringLiteral("Warning"));

  // The sizes would give a fraction of 0.1 and the file system a label; being unreadable overrides
  // both.
  DiskHealth unreadable = disk(DiskStatus::unknown, 10, 100, "ntfs");
  unreadable.unreadable = true;
  EXPECT_FALSE(diskUsedFraction(unreadable));
  EXPECT_EQ(diskSizeLine(unreadable), QStringLiteral("Can't read this drive"));
  EXPECT_EQ(diskStatusLine(unreadable, true), QStringLiteral("Health unknown"));

  EXPECT_EQ(diskStatusLabel(DiskStatus::failing), QStringLiteral("Failing"));
}

TEST(StorageStatusTest, FirstThatHolds) {
  // A mixed list is summed up as healthy out of all, then the unknown ones: "1/2 healthy · 1
  // unknown". Where all drives share a status, their number and that status are enough.
  const QList<DiskHealth> mixed = {disk(DiskStatus::healthy, 1, 2), disk(DiskStatus::unknown, 1, 2)};
  const QList<DiskHealth> healthy = {disk(DiskStatus::healthy, 1, 2), disk(DiskStatus::healthy, 1, 2)};
  const QList<DiskHealth> unknown = {disk(DiskStatus::unknown, 1, 2), disk(DiskStatus::unknown, 1, 2)};
  struct Case {
    bool probed, online, appOnly, known;
    QList<DiskHealth> disks;
    const char* text;
  };
  // The early rows also meet later conditions, which fixes the order: the first is online with
  // known healthy drives and still reads "Checking…", because it was never probed. An empty list
  // reads "No drives" only once the details are known.
  const Case cases[] = {
      {false, true, false, true, healthy, "Checking…"},  // never probed, whatever it has
      {true, false, false, true, healthy, "Offline"},
      {true, false, true, false, {}, "App only"},
      {true, true, false, false, healthy, "Checking…"},  // online, details still loading
      {true, true, false, true, mixed, "1/2 healthy · 1 unknown"},
      {true, true, false, true, healthy, "2 drives · Healthy"},
      {true, true, false, true, unknown, "2 drives · Health unknown"},
      {true, true, false, true, {}, "No drives"},
  };
  // The texts hold "…" and "·", which are outside ASCII, so they are read as UTF-8.
  for (const Case& c : cases)
    EXPECT_EQ(storageStatusText(c.probed, c.online, c.appOnly, c.known, c.disks), QString::fromUtf8(c.text)) << c.text;
}

TEST(DashboardQmlRecordsTest, RoundTripAndHostileValues) {
  // The optional fields and flags set here differ from those of a bare nas("a"), so a key lost on
  // the way makes the comparison fail.
  NasSummary s = nas("a");
  s.role = NasRole::admin;
  s.registryKey = QStringLiteral("reg-1");
  s.tombstoneKind = QStringLiteral("reset");
  s.lanAddress = QStringLiteral("10.0.0.4");
  s.needsAttention = true;
  s.appOnly = true;
  s.transport = ConnTransport::p2pDirect;
  EXPECT_EQ(nasSummaryFromQml(nasSummaryToQml(s)), s);
  // The second trip leaves the optional fields unset and both flags false, to show that absent
  // keys come back as none.
  EXPECT_EQ(nasSummaryFromQml(nasSummaryToQml(nas("b", false, false))), nas("b", false, false));

  NasDetails details;
  DiskHealth d = disk(DiskStatus::failing, 5, 9, "apfs");
  d.isRemovable = d.isReadOnly = d.unreadable = true;
  // One drive has its flags set, the other has no size and no known status, so both ends of the
  // record make the trip.
  details.disks = {d, disk(DiskStatus::unknown, 0, 0)};
  // The last field is set in one alert and none in the other; both forms must survive.
  details.alerts = {AlertItem{AlertSeverity::warning, QStringLiteral("Full"), QStringLiteral("m"), QString(),
                              QStringLiteral("Manage")},
                    AlertItem{AlertSeverity::critical, QStringLiteral("Disk"), QString(), QString(), std::nullopt}};
  details.vitals.pictureCopiesBytes = 4096;
  details.vitals.pictureCopiesPaused = false;
  const NasDetails back = nasDetailsFromQml(nasDetailsToQml(details));
  EXPECT_EQ(back.disks, details.disks);
  EXPECT_EQ(back.alerts, details.alerts);
  EXPECT_EQ(back.vitals.pictureCopiesBytes, details.vitals.pictureCopiesBytes);
  EXPECT_EQ(back.vitals.pictureCopiesPaused, details.vitals.pictureCopiesPaused);

  // What a screen might hand over by mistake reads as the plain defaults.
  QVariantMap odd;
  // A null under a key must read as none, not as an empty string that would count as a key.
  odd.insert(QStringLiteral("registryKey"), QVariant::fromValue(nullptr));
  odd.insert(QStringLiteral("transport"), QStringLiteral("warp"));
  // Enum names match by exact case, so "Admin" is not admin and falls back to member, the lesser
  // role.
  odd.insert(QStringLiteral("role"), QStringLiteral("Admin"));
  const NasSummary read = nasSummaryFromQml(odd);
  EXPECT_FALSE(read.registryKey);
  EXPECT_FALSE(read.transport);
  EXPECT_EQ(read.role, NasRole::member);
  QVariantMap bytes;
  // Numbers from QML are doubles: a negative size becomes 0, and 1e30, far beyond a qint64, must
  // not turn negative in the cast.
  bytes.insert(QStringLiteral("usedBytes"), -5.0);
  bytes.insert(QStringLiteral("totalBytes"), 1e30);
  const DiskHealth clamped = diskHealthFromQml(bytes);
  EXPECT_EQ(clamped.usedBytes, 0);
  // Only the sign is fixed here, not the exact upper limit.
  EXPECT_GT(clamped.totalBytes, 0);
  // A drive without a status reads as unknown, never as healthy.
  EXPECT_EQ(clamped.status, DiskStatus::unknown);
}

}  // namespace
}  // namespace lk
