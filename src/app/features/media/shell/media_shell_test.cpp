/*
 * Checks the media shell's plain functions with hand-built account cards, without a NAS, a session
 * or an event loop. Small helpers build the cards and flatten a tab list to its ids, so that an
 * expected order reads as one string. Tables of cases cover the tab order and session recovery,
 * and the rest checks online marks, selection, section names and the layout width.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <optional>
#include <string>
#include <vector>

#include "features/media/shell/media_shell.h"

namespace lk {
namespace {

CardNasEntry nas(const char* id, const char* name) {
  CardNasEntry entry;
  entry.deviceId = QString::fromLatin1(id);
  entry.name = QString::fromLatin1(name);
  return entry;
}

// The active id is taken as given and need not belong to an entry, which the missing-primary case
// relies on.
AccountCard card(std::vector<CardNasEntry> entries, std::optional<QString> active) {
  AccountCard c;
  for (CardNasEntry& e : entries) c.nases.append(std::move(e));
  c.activeDeviceId = std::move(active);
  return c;
}

// Joins the ids with commas, as in "p,z,a"; no tabs give an empty string.
std::string order(const QList<NasTabEntry>& tabs) {
  std::string out;
  for (const NasTabEntry& tab : tabs) out += (out.empty() ? "" : ",") + tab.id.toStdString();
  return out;
}

TEST(MediaNasTabs, OrderPutsThePrimaryFirstAndTheOthersInCodeUnitOrder) {
  struct Case {
    const char* name;
    std::optional<AccountCard> card;
    std::string expected;
  };
  // The ids differ from the names' order on purpose: in the third case "zz primary" would come
  // last by name, yet p leads, and "Zeta" then precedes "alpha". In the last case "gone" adds no
  // tab and leaves Alpha before beta.
  const std::vector<Case> cases = {
      {"no card: no tabs", std::nullopt, ""},
      {"one NAS", card({nas("p", "Home")}, QStringLiteral("p")), "p"},
      {"primary first though its name sorts last",
       card({nas("a", "alpha"), nas("p", "zz primary"), nas("z", "Zeta")}, QStringLiteral("p")), "p,z,a"},
      {"capital Z before lower-case a", card({nas("a", "alpha"), nas("z", "Zeta")}, std::nullopt), "z,a"},
      {"a primary id missing from the entries", card({nas("b", "beta"), nas("a", "Alpha")}, QStringLiteral("gone")),
       "a,b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(order(mediaNasTabs(c.card, true, [](const QString&) { return true; })), c.expected);
  }
}

TEST(MediaNasTabs, OnlineComesFromTheTransportForThePrimaryAndFromEachSessionForTheOthers) {
  const AccountCard c = card({nas("p", "Home"), nas("b", "Beta"), nas("c", "Cabin")}, QStringLiteral("p"));
  const QSet<QString> ok = {QStringLiteral("c")};
  // Only the primary's mark may follow this flag. The session callback has no ok for p, so taking
  // the primary's state from it would fail the round with true.
  for (const bool primaryOnline : {false, true}) {
    SCOPED_TRACE(primaryOnline);
    const QList<NasTabEntry> tabs = mediaNasTabs(c, primaryOnline, [&](const QString& id) { return ok.contains(id); });
    ASSERT_EQ(tabs.size(), 3);
    // The primary is first, then Beta and Cabin by name, so the indexes below are fixed.
    EXPECT_EQ(tabs[0], (NasTabEntry{QStringLiteral("p"), QStringLiteral("Home"), primaryOnline}));
    EXPECT_FALSE(tabs[1].online);  // Beta: loading or failed
    EXPECT_TRUE(tabs[2].online);
  }
}

TEST(MediaNasTabs, SelectedIsTheChoiceElseThePrimaryElseNothing) {
  const AccountCard withPrimary = card({nas("p", "Home"), nas("b", "Beta")}, QStringLiteral("p"));
  const AccountCard without = card({nas("b", "Beta")}, std::nullopt);
  EXPECT_EQ(selectedMediaNasTab(QStringLiteral("b"), withPrimary), QStringLiteral("b"));
  // Choosing the primary explicitly gives the same tab as no choice at all.
  EXPECT_EQ(selectedMediaNasTab(QStringLiteral("p"), withPrimary), QStringLiteral("p"));
  EXPECT_EQ(selectedMediaNasTab(std::nullopt, withPrimary), QStringLiteral("p"));
  EXPECT_EQ(selectedMediaNasTab(std::nullopt, without), QString());
  // Without a card there is no primary to fall back on, so the result is empty, as with a card
  // that has no active id.
  EXPECT_EQ(selectedMediaNasTab(std::nullopt, std::nullopt), QString());
}

TEST(MediaSessionRecovered, OnlyAMoveIntoOkCounts) {
  struct Case {
    std::optional<bool> before;
    bool now;
    bool recovered;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, true},    // none → ok
      {false, true, true},           // failed → ok
      {true, true, false},           // ok → ok
      {true, false, false},          // ok → failed
      {std::nullopt, false, false},  // none → failed
  };
  for (const Case& c : cases) {
    // Prints three flags: whether there was an earlier result, its value (0 for none), and the
    // state now. The first case shows as 001, the second as 101.
    SCOPED_TRACE(testing::Message() << c.before.has_value() << c.before.value_or(false) << c.now);
    EXPECT_EQ(mediaSessionRecovered(c.before, c.now), c.recovered);
  }
}

TEST(MediaSection, NamesLabelsAndClassesRoundTrip) {
  // Covers all four sections, so a name that mediaSectionFromName doesn't search for would come
  // back as photos and fail here.
  for (const MediaSection s :
       {MediaSection::photos, MediaSection::collections, MediaSection::videos, MediaSection::audio})
    EXPECT_EQ(mediaSectionFromName(mediaSectionName(s)), s);
  EXPECT_EQ(mediaSectionFromName(QStringLiteral("bogus")), MediaSection::photos);
  EXPECT_EQ(mediaSectionLabel(MediaSection::collections), QStringLiteral("Collections"));
  // Collections is the one section without a media class; callers must handle the empty result.
  EXPECT_FALSE(mediaSectionClass(MediaSection::collections).has_value());
  EXPECT_EQ(mediaSectionClass(MediaSection::audio), MediaClass::audio);
}

TEST(MediaShellLayout, DesktopFrom1024) {
  // The limit itself belongs to the desktop layout: 1023 is still tablet, 1024 is not.
  EXPECT_FALSE(mediaShellDesktop(1023));
  EXPECT_TRUE(mediaShellDesktop(1024));
}

}  // namespace
}  // namespace lk
