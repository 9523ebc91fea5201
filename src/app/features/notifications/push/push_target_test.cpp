/*
 * Checks both ways of reading a PushTarget, from payload text and from message data, and that a
 * payload written from a target reads back as that target. The tables pair each input with the
 * expected destination and NAS id; a destination that is not recognised falls back to
 * notifications without losing the id.
 */
#include "features/notifications/push/push_target.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

// The prefix and the destination are matched exactly: "PUSH:" or a leading space makes the text no
// push payload at all, while "Drives" is still one, only with the default destination.
TEST(PushTarget, PayloadsSplitAtTheFirstColon) {
  struct Case {
    const char* payload;
    bool isPush;
    PushDest dest;
    std::optional<QString> nasId;
  };
  const Case cases[] = {
      {"push:drives:a:b", true, PushDest::drives, QStringLiteral("a:b")},
      {"push:sync:nas-1", true, PushDest::sync, QStringLiteral("nas-1")},
      {"push:reports", true, PushDest::reports, std::nullopt},
      {"push:backup:", true, PushDest::backup, std::nullopt},
      {"push::nas-1", true, PushDest::notifications, QStringLiteral("nas-1")},
      {"push:no-such-place:n", true, PushDest::notifications, QStringLiteral("n")},
      {"push:Drives:n", true, PushDest::notifications, QStringLiteral("n")},
      {"push:", true, PushDest::notifications, std::nullopt},
      {"push:drives:a/b?x#y", true, PushDest::drives, QStringLiteral("a/b?x#y")},
      {"/backups/b-1", false, PushDest::notifications, std::nullopt},
      {"PUSH:drives:a", false, PushDest::notifications, std::nullopt},
      {" push:drives:a", false, PushDest::notifications, std::nullopt},
      {"", false, PushDest::notifications, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // The dest and nasId of a case that is not a push payload are mere fillers; the loop moves on
    // before it reads them.
    const std::optional<PushTarget> target = PushTarget::fromPayload(QString::fromUtf8(c.payload));
    ASSERT_EQ(target.has_value(), c.isPush);
    if (!target) continue;
    EXPECT_EQ(target->dest, c.dest);
    EXPECT_EQ(target->nasId, c.nasId);
    // What a local notification carries reads back as the same target.
    EXPECT_EQ(PushTarget::fromPayload(target->payload()), target);
  }
}

// The two keys are judged separately, so a bad value under one leaves the other in force.
TEST(PushTarget, DataTakesOnlyNonEmptyTexts) {
  struct Case {
    const char* label;
    QVariantMap data;
    PushDest dest;
    std::optional<QString> nasId;
  };
  // The numbers 42 and 3 would convert to text without trouble; they are here to show that only a
  // real text is taken.
  const Case cases[] = {
      {"both",
       {{"dest", QStringLiteral("trash")}, {"nas", QStringLiteral("n-1")}},
       PushDest::trash,
       QStringLiteral("n-1")},
      {"wire value, not member name", {{"dest", QStringLiteral("diskHealth")}}, PushDest::notifications, std::nullopt},
      {"empty NAS id", {{"dest", QStringLiteral("update")}, {"nas", QString()}}, PushDest::update, std::nullopt},
      {"a NAS id that is no text", {{"dest", QStringLiteral("drives")}, {"nas", 42}}, PushDest::drives, std::nullopt},
      {"a dest that is no text",
       {{"dest", 3}, {"nas", QStringLiteral("n")}},
       PushDest::notifications,
       QStringLiteral("n")},
      {"nothing", {}, PushDest::notifications, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PushTarget target = PushTarget::fromData(c.data);
    EXPECT_EQ(target.dest, c.dest);
    EXPECT_EQ(target.nasId, c.nasId);
  }
  EXPECT_EQ((PushTarget{PushDest::drives, std::nullopt}).payload(), QStringLiteral("push:drives:"));
}

}  // namespace
}  // namespace lk
