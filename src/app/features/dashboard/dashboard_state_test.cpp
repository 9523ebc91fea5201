/*
 * Checks the dashboard's state value, the device card built from a row and its details, and the
 * notices sent when a state is published. row, disk and withDisks make the inputs; two tests run a
 * table of cases, with SCOPED_TRACE naming the case in a failure message. The card tests call
 * buildDeviceCardData directly, while the last test pushes states through a DashboardModule and
 * counts its callbacks.
 */
#include "features/dashboard/dashboard_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "features/dashboard/dashboard_module.h"
#include "features/dashboard/device_card_data.h"

namespace lk {
namespace {

// Sets probed and derives the name from the id, so "nas-a" is named "NAS nas-a"; appOnly,
// needsAttention, the address and the transport keep their defaults.
NasSummary row(const char* id, bool online, NasRole role = NasRole::member) {
  NasSummary r;
  r.id = QString::fromLatin1(id);
  r.name = QStringLiteral("NAS ") + r.id;
  r.role = role;
  r.online = online;
  r.probed = true;
  return r;
}

DiskHealth disk(const char* label, DiskStatus status, qint64 used, qint64 total) {
  DiskHealth d;
  d.label = QString::fromLatin1(label);
  d.status = status;
  d.usedBytes = used;
  d.totalBytes = total;
  return d;
}

// Runs the disks through nasDetailsFrom rather than filling NasDetails by hand, so derived vitals
// such as storageFraction and storageText match the disks. An empty list still gives known
// details, which differ from the placeholder.
NasDetails withDisks(QList<DiskHealth> disks) {
  VitalsReading reading;
  reading.disks = std::move(disks);
  return nasDetailsFrom(reading, 0, 0);
}

TEST(DashboardState, TheInitialStateIsLoadingWithNothingSelected) {
  const DashboardState state;
  EXPECT_TRUE(state.isLoading);
  EXPECT_TRUE(state.recentFilesLoading);
  EXPECT_FALSE(state.recentFilesError);
  EXPECT_FALSE(state.error);
  EXPECT_FALSE(state.selectedNas());
  // With an empty selection every derived flag is false, and the details are the placeholder.
  EXPECT_FALSE(state.selectedDetailsKnown());
  EXPECT_FALSE(state.isOffline());
  EXPECT_FALSE(state.detailsStale());
  EXPECT_FALSE(state.detailsUnavailable());
  EXPECT_FALSE(state.attentionWithoutDetails());
  EXPECT_FALSE(state.selectedAppOnly());
  const NasDetails placeholder = state.selectedDetails();
  EXPECT_EQ(placeholder.vitals.storageText, "Loading...");
  EXPECT_EQ(placeholder.vitals.usedText, "-");
  EXPECT_EQ(placeholder.vitals.uptimeText, "Loading...");
  EXPECT_EQ(placeholder.vitals.uptimeDetail, "");
  EXPECT_EQ(placeholder.vitals.cpuStatus, VitalStatus::unavailable);
  EXPECT_FALSE(placeholder.vitals.cpuTempC);
  EXPECT_TRUE(placeholder.alerts.isEmpty());
  EXPECT_TRUE(placeholder.disks.isEmpty());
}

TEST(DashboardState, DerivedFlagsOfTheSelectedRow) {
  NasSummary attention = row("a", true);
  attention.needsAttention = true;
  NasSummary appOnly = row("p", false);
  appOnly.appOnly = true;
  DashboardState base;
  base.nasList = {row("on", true), row("off", false), attention, appOnly};
  // No row or case uses this id. It keeps the hash non-empty, so selectedDetailsKnown has to look
  // up the selected id, not merely find some details.
  base.details.insert(QStringLiteral("off-known"), NasDetails());

  struct Case {
    const char* selected;
    bool known;
    bool offline, stale, unavailable, attentionWithout, appOnlyFlag;
  };
  // The flags follow the order of Case after the id: known, offline, stale, unavailable,
  // attentionWithout, appOnlyFlag. For "off", known details move the truth from unavailable to
  // stale; for "a", they end attentionWithout. "missing" has no row, so every flag is false though
  // the selection isn't empty.
  const Case cases[] = {
      {"on", false, false, false, false, false, false}, {"on", true, false, false, false, false, false},
      {"off", false, true, false, true, false, false},  {"off", true, true, true, false, false, false},
      {"a", false, false, false, false, true, false},   {"a", true, false, false, false, false, false},
      {"p", false, true, false, true, false, true},     {"missing", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selected) + (c.known ? " known" : " unknown"));
    DashboardStateChanges changes;
    changes.selectedNasId = QString::fromLatin1(c.selected);
    DashboardState state = base.copyWith(changes);
    // Goes into this case's copy; base stays untouched, so details added for one case can't leak
    // into a later one.
    if (c.known) state.details.insert(state.selectedNasId, withDisks({}));
    EXPECT_EQ(state.selectedDetailsKnown(), c.known);
    EXPECT_EQ(state.isOffline(), c.offline);
    EXPECT_EQ(state.detailsStale(), c.stale);
    EXPECT_EQ(state.detailsUnavailable(), c.unavailable);
    EXPECT_FALSE(state.detailsStale() && state.detailsUnavailable());
    EXPECT_EQ(state.attentionWithoutDetails(), c.attentionWithout);
    EXPECT_EQ(state.selectedAppOnly(), c.appOnlyFlag);
    if (c.known) {
      EXPECT_EQ(state.selectedDetails().vitals.storageText, "No storage mounted");
    }
  }
}

TEST(DashboardState, CopyWithClearsOnlyTheTwoErrorsThroughAnExplicitNone) {
  DashboardState state;
  state.selectedNasId = QStringLiteral("a");
  state.error = QStringLiteral("load failed");
  state.switchError = QStringLiteral("switch failed");

  DashboardStateChanges keep;
  keep.isLoading = false;
  const DashboardState kept = state.copyWith(keep);
  EXPECT_EQ(kept.error, "load failed");
  EXPECT_EQ(kept.switchError, "switch failed");
  EXPECT_EQ(kept.selectedNasId, "a");
  EXPECT_FALSE(kept.isLoading);

  DashboardStateChanges clear;
  // The typed empty optional matters: it fills the outer optional with an inner none, which
  // clears. Assigning std::nullopt would empty the outer one, which means keep.
  clear.error = std::optional<QString>();
  const DashboardState cleared = state.copyWith(clear);
  EXPECT_FALSE(cleared.error);
  EXPECT_EQ(cleared.switchError, "switch failed");

  // A row's copyWith changes only what it is given and cannot set none.
  NasSummary r = row("a", false);
  r.tombstoneKind = QStringLiteral("reset");
  r.transport = ConnTransport::lan;
  // A given false is still a given value: probed goes from true to false, while tombstoneKind and
  // transport, left out, survive.
  const NasSummary next = r.copyWith({.online = true, .probed = false});
  EXPECT_TRUE(next.online);
  EXPECT_FALSE(next.probed);
  EXPECT_EQ(next.tombstoneKind, "reset");
  EXPECT_EQ(next.transport, ConnTransport::lan);
  EXPECT_EQ(nasRoleFromText(QStringLiteral("admin")), NasRole::admin);
  EXPECT_EQ(nasRoleFromText(QStringLiteral("Admin")), NasRole::member);
}

// One row of the card table: the inputs that vary, plus a check that holds the expectations for
// that case, since the cases look at different fields.
struct CardCase {
  const char* name;
  std::optional<NasChip> chip;
  std::optional<NasDetails> details;
  std::function<void(const DeviceCardData&)> check;
};

TEST(DeviceCard, CardDataFromARowAndItsDetails) {
  NasSummary summary = row("nas-a", true);
  summary.lanAddress = QStringLiteral("192.0.2.7");
  summary.needsAttention = true;
  const std::vector<CardCase> cases = {
      {"no details", std::nullopt, std::nullopt,
       [](const DeviceCardData& c) {
         EXPECT_EQ(c.usageText, "— / —");
         EXPECT_EQ(c.usedFraction, 0.0);
         EXPECT_EQ(c.totalDrives, 0);
         EXPECT_TRUE(c.drives.isEmpty());
         EXPECT_FALSE(c.loaded);
         EXPECT_EQ(c.method, ConnectionMethod::lan);  // none → lan
         EXPECT_EQ(c.subtitle, "192.0.2.7");
         EXPECT_FALSE(c.lastSeen);
         EXPECT_TRUE(c.needsAttention);
         EXPECT_TRUE(c.online);
         EXPECT_EQ(c.name, "NAS nas-a");
       }},
      {"drives of total 0", NasChip::relay,
       withDisks({disk("A", DiskStatus::healthy, 10, 0), disk("B", DiskStatus::healthy, 0, 0)}),
       [](const DeviceCardData& c) {
         // A total of 0 gives fraction 0 instead of a division by zero, even for drive A with 10
         // bytes used; the text still shows those 10 bytes.
         EXPECT_EQ(c.usedFraction, 0.0);
         ASSERT_EQ(c.drives.size(), 2);
         EXPECT_EQ(c.drives[0].fraction, 0.0);
         EXPECT_EQ(c.drives[1].fraction, 0.0);
         EXPECT_EQ(c.usageText, "10 B / 0 B");
         EXPECT_TRUE(c.loaded);
         EXPECT_EQ(c.method, ConnectionMethod::relay);
       }},
      {"healthy, unknown and failing drives", NasChip::direct,
       withDisks({disk("A", DiskStatus::healthy, 512, 1024), disk("B", DiskStatus::unknown, 0, 1024),
                  disk("C", DiskStatus::failing, 1024, 1024), disk("D", DiskStatus::unknown, 0, 0),
                  disk("E", DiskStatus::unknown, 0, 0)}),
       [](const DeviceCardData& c) {
         EXPECT_EQ(c.healthyDrives, 1);
         EXPECT_EQ(c.totalDrives, 5);
         // B, D and E are unknown; C is failing and belongs to neither counter, so 1 and 3 don't
         // add up to 5.
         EXPECT_EQ(c.unknownDrives, 3);
         ASSERT_EQ(c.drives.size(), 5);
         EXPECT_EQ(c.drives[0], (DriveBarData{"A", 0.5, std::nullopt, "512 B / 1.0 KB"}));
         EXPECT_EQ(c.drives[2].label, "C");
         // The bytes are summed before dividing: 512 + 0 + 1024 used of 3 × 1024, with D and E
         // adding nothing. Averaging the five bars would give 0.3 instead.
         EXPECT_DOUBLE_EQ(c.usedFraction, 1536.0 / 3072.0);
         EXPECT_EQ(c.usageText, "1.5 KB / 3.0 KB");
         EXPECT_EQ(c.method, ConnectionMethod::direct);
       }},
      {"the wifi chip", NasChip::wifi, withDisks({}),
       [](const DeviceCardData& c) {
         EXPECT_EQ(c.method, ConnectionMethod::wifi);
         // Details without a drive count as loaded and print zeros; the dashes are kept for
         // missing details.
         EXPECT_EQ(c.usageText, "0 B / 0 B");
         EXPECT_TRUE(c.loaded);
       }},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(buildDeviceCardData(c.chip, c.details, summary));
  }
  EXPECT_EQ(connectionMethodFromChip(NasChip::lan), ConnectionMethod::lan);
}

TEST(DeviceCard, TheMapCarriesTheKitCardsKeys) {
  NasSummary summary = row("nas-a", false);
  summary.appOnly = true;
  const QVariantMap map =
      buildDeviceCardData(NasChip::relay, withDisks({disk("A", DiskStatus::healthy, 1, 2)}), summary).toVariant();
  EXPECT_EQ(map.value("name").toString(), "NAS nas-a");
  EXPECT_FALSE(map.value("online").toBool());
  EXPECT_EQ(map.value("method").toInt(), static_cast<int>(ConnectionMethod::relay));
  EXPECT_FALSE(map.contains("subtitle"));  // none: the card shows nothing
  EXPECT_FALSE(map.contains("lastSeen"));
  // One drive with 1 of 2 bytes used, so the card and its single bar share the fraction.
  EXPECT_EQ(map.value("usedFraction").toDouble(), 0.5);
  EXPECT_EQ(map.value("totalDrives").toInt(), 1);
  EXPECT_EQ(map.value("healthyDrives").toInt(), 1);
  EXPECT_EQ(map.value("unknownDrives").toInt(), 0);
  EXPECT_TRUE(map.value("appOnly").toBool());
  EXPECT_FALSE(map.value("needsAttention").toBool());
  EXPECT_TRUE(map.value("loaded").toBool());
  const QVariantList drives = map.value("drives").toList();
  ASSERT_EQ(drives.size(), 1);
  const QVariantMap bar = drives[0].toMap();
  EXPECT_EQ(bar.value("label").toString(), "A");
  EXPECT_EQ(bar.value("fraction").toDouble(), 0.5);
  EXPECT_FALSE(bar.contains("temperature"));
  EXPECT_EQ(bar.value("usageText").toString(), "1 B / 2 B");
}

TEST(DashboardPublish, TheSidebarAndTheDriveGroupsHearOfChangesOnly) {
  QList<DashboardSummary> summaries;
  int listChanges = 0;
  // The callbacks capture summaries and listChanges by reference, so both are declared before the
  // module and outlive it.
  DashboardModule module(DashboardDeps{
      .summaryChanged = [&](DashboardSummary s) { summaries.append(s); },
      .nasListChanged = [&] { ++listChanges; },
  });
  DashboardState state;
  state.nasList = {row("a", true, NasRole::admin), row("b", true)};
  state.selectedNasId = QStringLiteral("a");
  module.publishState(state);
  // Known details without a drive: no storage bar.
  state.details.insert(QStringLiteral("a"), withDisks({}));
  // The summary is again admin with no fraction, equal to the last one, so this publish adds no
  // entry.
  module.publishState(state);
  state.details.insert(QStringLiteral("a"), withDisks({disk("A", DiskStatus::healthy, 1, 4)}));
  // 1 of 4 bytes used: the fraction becomes 0.25 and the second summary is sent.
  module.publishState(state);
  state.selectedNasId = QStringLiteral("b");
  module.publishState(state);

  // Four publishes give three summaries and one list notice, as nasList was filled before the
  // first and not touched again.
  ASSERT_EQ(summaries.size(), 3);
  EXPECT_EQ(summaries[0], (DashboardSummary{true, std::nullopt}));
  EXPECT_EQ(summaries[1], (DashboardSummary{true, 0.25}));
  EXPECT_EQ(summaries[2], (DashboardSummary{false, std::nullopt}));
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(module.dashboardState().selectedNasId, "b");

  PendingFocusNasId& focus = module.pendingFocusNasId();
  focus.set(QStringLiteral("b"));
  EXPECT_EQ(focus.take(), "b");
  // take empties the slot, so a pending focus is handed out once.
  EXPECT_FALSE(focus.value());
}

}  // namespace
}  // namespace lk
