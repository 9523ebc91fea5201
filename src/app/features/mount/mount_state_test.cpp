/*
 * Pins down how the saved mount choice is read and written, the one-line text made from the mount
 * state, and the question put to the user. The checks work on values alone, with tables of cases
 * where several inputs share one rule. The stored intent is checked in both directions, so a
 * change to its JSON form fails here before it can orphan saved choices.
 */
#include <gtest/gtest.h>

#include "features/mount/mount_ask_prompt.h"
#include "features/mount/mount_intent.h"
#include "features/mount/mount_state.h"

namespace lk {
namespace {

TEST(MountIntentTest, StoredValuesReadAsTheyMayAndWriteInOrder) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    MountIntent read;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, {}},
      {"not JSON", QStringLiteral("{mode"), {}},
      {"not an object", QStringLiteral(R"(["always"])"), {}},
      {"unknown mode", QStringLiteral(R"({"mode":"sometimes"})"), {MountMode::ask, {}}},
      {"ids not a list", QStringLiteral(R"({"mode":"never","activeDeviceIds":"x"})"), {}},
      {"ids missing", QStringLiteral(R"({"mode":"never"})"), {MountMode::never, {}}},
      {"full",
       QStringLiteral(R"({"mode":"always","activeDeviceIds":["a","b"]})"),
       {MountMode::always, {QStringLiteral("a"), QStringLiteral("b")}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MountIntent::fromStored(c.stored), c.read) << c.name;

  const MountIntent intent{MountMode::never, {QStringLiteral("nas-b"), QStringLiteral("nas-a")}};
  // The bytes are compared whole, so key order counts, and the ids keep the order given: "nas-b"
  // stays ahead of "nas-a" instead of being sorted.
  EXPECT_EQ(intent.toJson(), QByteArray(R"({"mode":"never","activeDeviceIds":["nas-b","nas-a"]})"));
  EXPECT_EQ(MountIntent::fromStored(QString::fromUtf8(intent.toJson())), intent);
}

TEST(MountStateTest, SignalTextCountsMountedRowsOfAll) {
  MountState state;
  // A fresh state is in ask mode with no rows, and "busy" is left out while the flag is false.
  EXPECT_EQ(state.signalText(), QStringLiteral("ask mounted=0/0"));
  NasMountStatus a{QStringLiteral("a"), QStringLiteral("A"), true, QStringLiteral("/p"), false, std::nullopt, false};
  NasMountStatus b{QStringLiteral("b"), QStringLiteral("B")};
  state.put(a);
  state.put(b);
  state.mode = MountMode::always;
  state.busy = true;
  EXPECT_EQ(state.signalText(), QStringLiteral("always mounted=1/2 busy"));
  // A row put again keeps its place.
  a.mounted = false;
  // The second put with id "a" replaces the row: the total stays 2 and the mounted count falls
  // from 1 to 0.
  state.put(a);
  EXPECT_EQ(state.nases.first().deviceId, QStringLiteral("a"));
  EXPECT_EQ(state.signalText(), QStringLiteral("always mounted=0/2 busy"));
}

TEST(MountAskMessageTest, NamesJoinedAsASentence) {
  struct Case {
    QStringList names;
    QString message;
  };
  // The wording turns at two counts: from two names on, "a drive" becomes "drives", and from three
  // on, a comma also stands before the "and".
  const std::vector<Case> cases = {
      {{QStringLiteral("Home")}, QStringLiteral("Mount Home as a drive on this computer?")},
      {{QStringLiteral("Home"), QStringLiteral("Studio")},
       QStringLiteral("Mount Home and Studio as drives on this computer?")},
      {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
       QStringLiteral("Mount A, B, and C as drives on this computer?")},
      {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")},
       QStringLiteral("Mount A, B, C, and D as drives on this computer?")},
  };
  for (const Case& c : cases) EXPECT_EQ(mountAskMessage(c.names), c.message);
}

}  // namespace
}  // namespace lk
