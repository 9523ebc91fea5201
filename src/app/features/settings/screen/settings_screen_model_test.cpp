// The settings screen's derived rules: the role chip, when "Forget a NAS" shows, and
// the direct-connection line.

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/utils/pending.h"
#include "features/settings/screen/settings_screen_model.h"
#include "support/test_support.h"

namespace lk {
namespace {

TEST(SettingsScreenRules, RoleChipLabelAndTone) {
  struct Case {
    QVariant admin;  // null: unknown
    bool cached;
    const char* label;
    AppStatusTone tone;
  };
  // This is a valid QVariant holding a null pointer, unlike the invalid QVariant() in the third
  // row; both have to read as an unknown role.
  const QVariant unknown = QVariant::fromValue(nullptr);
  // The cached flag matters only once the role is known: true gives "admin" in the success tone,
  // and the same value from the cache gives "admin (cached)" in the info tone. An unknown role
  // reads the same either way.
  const Case cases[] = {
      {unknown, false, "checking…", AppStatusTone::info},
      {unknown, true, "checking…", AppStatusTone::info},
      {QVariant(), false, "checking…", AppStatusTone::info},
      {QVariant(true), false, "admin", AppStatusTone::success},
      {QVariant(true), true, "admin (cached)", AppStatusTone::info},
      {QVariant(false), false, "member", AppStatusTone::neutral},
      {QVariant(false), true, "member (cached)", AppStatusTone::info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The "checking…" label has a character outside ASCII, so the labels are decoded as UTF-8
    // before the comparison.
    EXPECT_EQ(SettingsScreenModel::roleChipLabel(c.admin, c.cached), QString::fromUtf8(c.label));
    EXPECT_EQ(SettingsScreenModel::roleChipTone(c.admin, c.cached), static_cast<int>(c.tone));
  }
}

// Builds one entry per id, in order, with the other fields at their defaults. An empty list still
// gives a card, which is a different case from having no card.
AccountCard cardOf(QStringList ids) {
  AccountCard card;
  for (const QString& id : ids) {
    CardNasEntry entry;
    entry.deviceId = id;
    card.nases.append(entry);
  }
  return card;
}

TEST(SettingsScreenRules, ForgetShowsForANasOtherThanTheConnectedOne) {
  struct Case {
    const char* what;
    std::optional<AccountCard> card;
    std::optional<QString> connected;
    ConnTransport transport;
    bool shown;
  };
  const QString a = QStringLiteral("nas-a");
  const QString b = QStringLiteral("nas-b");
  // The expected rule is that the card holds an entry other than the NAS reached right now, and
  // offline none counts as reached. So {a, b} connected to a shows it because of b, {a} connected
  // to a does not, and {a} offline does.
  const Case cases[] = {
      {"the only NAS, on the LAN", cardOf({a}), a, ConnTransport::lan, false},
      {"the only NAS, over P2P", cardOf({a}), a, ConnTransport::p2pDirect, false},
      {"the only NAS, through the tunnel", cardOf({a}), a, ConnTransport::cloudflare, false},
      {"the only NAS, offline", cardOf({a}), a, ConnTransport::offline, true},
      {"a second NAS", cardOf({a, b}), a, ConnTransport::lan, true},
      {"no NAS configured", cardOf({a}), std::nullopt, ConnTransport::offline, true},
      {"another NAS connected", cardOf({a}), b, ConnTransport::lan, true},
      {"an empty card", cardOf({}), a, ConnTransport::lan, false},
      {"no card (loading or failed)", std::nullopt, a, ConnTransport::offline, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SettingsScreenModel::holdsOtherNas(c.card, c.connected, c.transport), c.shown);
  }
}

TEST(SettingsScreenRules, ASkipReasonBeatsTheCounters) {
  // The counters are nonzero so that the first check proves the skip reason hides them.
  const P2PStats::Counters some{.attempts = 12, .successes = 9};
  EXPECT_EQ(SettingsScreenModel::p2pText(QStringLiteral("metered link"), some),
            QStringLiteral("Not trying: metered link"));
  EXPECT_EQ(SettingsScreenModel::p2pText(std::nullopt, some), QStringLiteral("Tried 12 times, worked 9 times"));
  EXPECT_EQ(SettingsScreenModel::p2pText(std::nullopt, {}), QStringLiteral("Tried 0 times, worked 0 times"));
}

// The shared pointer is a parameter, so it lives in the coroutine's frame while suspended; the
// captures of a coroutine lambda would live only as long as the lambda object.
QCoro::Task<QString> versionOf(std::shared_ptr<Pending<QString>> version) {
  QString text = co_await *version;
  co_return text;
}
QCoro::Task<P2PStats::Counters> countersOf(std::shared_ptr<Pending<P2PStats::Counters>> counters) {
  P2PStats::Counters value = co_await *counters;
  co_return value;
}

// "—" until the version's future completes; counters that fail read 0 and 0.
TEST(SettingsScreenModelValues, TheVersionWaitsForItsFutureAndFailedCountersReadZero) {
  auto version = Pending<QString>::create();
  auto counters = Pending<P2PStats::Counters>::create();
  SettingsScreenDeps deps;
  deps.packageInfo = [version] { return versionOf(version); };
  deps.p2pCounters = [counters] { return countersOf(counters); };
  SettingsScreenModel model(std::move(deps));
  EXPECT_EQ(model.versionText(), QStringLiteral("—"));
  EXPECT_FALSE(model.forgetCardShown());  // no card yet
  version->set(QStringLiteral("1.0.6"));
  counters->fail(std::make_exception_ptr(std::runtime_error("storage locked")));
  // The event loop has to turn so that the coroutines waiting on the two futures can go on before
  // the values are checked.
  test::drainEvents();
  EXPECT_EQ(model.versionText(), QStringLiteral("1.0.6"));
  EXPECT_EQ(model.p2pStatsText(), QStringLiteral("Tried 0 times, worked 0 times"));
}

}  // namespace
}  // namespace lk
