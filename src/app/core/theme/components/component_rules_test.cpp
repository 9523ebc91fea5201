/*
 * Checks small component rules through plain calls, without drawing a component: where a tap
 * counts, which initials and text style an avatar gets, and the figures behind badges, modals,
 * progress and shimmer. Many inputs sit on or next to a limit, so moving a threshold fails a case
 * here.
 */
#include <gtest/gtest.h>

#include "core/theme/components/avatar_initials.h"
#include "core/theme/components/layout_rules.h"
#include "core/theme/components/tap_area.h"

namespace lk {
namespace {

TEST(TapAreaTest, SmallChildAnswersWithinTheCentred44Band) {
  const QSizeF child(24, 24);
  // 9 px left of the edge is inside the 10 px extension; 11 px is not.
  EXPECT_TRUE(TapArea::hitPoint(child, QPointF(-9, 12)).has_value());
  EXPECT_FALSE(TapArea::hitPoint(child, QPointF(-11, 12)).has_value());
  EXPECT_TRUE(TapArea::hitPoint(child, QPointF(33, 33)).has_value());
  EXPECT_FALSE(TapArea::hitPoint(child, QPointF(34.5, 12)).has_value());
  // A hit outside the child is clamped into it.
  const auto p = TapArea::hitPoint(child, QPointF(-9, 40));
  // Clamping applies only to accepted hits: y = 40 lies past the band's end at 34 and is rejected.
  EXPECT_FALSE(p.has_value());
  const auto q = TapArea::hitPoint(child, QPointF(-9, 30));
  ASSERT_TRUE(q.has_value());
  EXPECT_DOUBLE_EQ(q->x(), 0.0);
  // The clamped y stays just below the child's height of 24 instead of landing on its edge.
  EXPECT_DOUBLE_EQ(q->y(), 23.99);
}

// A width of 60 already exceeds 44, so only the height grows, by (44 - 30) / 2 = 7 above and
// below. An empty child gets no hit, even at its own origin.
TEST(TapAreaTest, WideChildIsWidenedOnlyVertically) {
  const QRectF r = TapArea::hitRect(QSizeF(60, 30));
  EXPECT_EQ(r, QRectF(0, -7, 60, 44));
  EXPECT_EQ(TapArea::hitRect(QSizeF(50, 50)), QRectF(0, 0, 50, 50));
  EXPECT_FALSE(TapArea::hitPoint(QSizeF(0, 0), QPointF(0, 0)).has_value());
}

// The initials come from the first and last word, so middle names drop out; a hyphen does not
// split a word. The last row's first character takes two QChars, and taking just one would cut it
// in half.
TEST(AvatarInitialsTest, Rules) {
  struct Case {
    const char* name;
    const char* initials;
  };
  const Case cases[] = {
      {"", "?"},
      {"   \t ", "?"},
      {"  ada  ", "A"},
      {"ada  byron  lovelace", "AL"},
      {"jean-luc picard", "JP"},
      {"Jean-Luc", "J"},
      {"émile zola", "ÉZ"},
      {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatarInitials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
  }
}

TEST(AvatarInitialsTest, StyleByRadius) {
  EXPECT_EQ(avatarInitialsStyle(20), InitialsStyle::labelLarge);
  EXPECT_EQ(avatarInitialsStyle(24), InitialsStyle::titleLarge);
  EXPECT_EQ(avatarInitialsStyle(28), InitialsStyle::titleLarge);
  EXPECT_EQ(avatarInitialsStyle(40), InitialsStyle::headlineMedium);
}

TEST(LayoutRulesTest, BadgeModalProgressAndShimmer) {
  EXPECT_EQ(LayoutRules::badgeText(0), QString());
  EXPECT_EQ(LayoutRules::badgeText(-3), QString());
  EXPECT_EQ(LayoutRules::badgeText(99), QStringLiteral("99"));
  EXPECT_EQ(LayoutRules::badgeText(100), QStringLiteral("99+"));
  EXPECT_EQ(LayoutRules::badgeText(128), QStringLiteral("99+"));

  EXPECT_TRUE(LayoutRules::modalIsDialog(600));
  EXPECT_FALSE(LayoutRules::modalIsDialog(599));

  EXPECT_EQ(LayoutRules::progressFraction(1.4), 1.0);
  EXPECT_EQ(LayoutRules::progressFraction(-0.2), 0.0);

  // The highlight centre crosses the left edge at 240 ms, the middle at 480, the right at 720.
  const double w = 200;
  EXPECT_DOUBLE_EQ(LayoutRules::shimmerHighlightCentre(LayoutRules::shimmerPhase(240), w), 0);
  EXPECT_DOUBLE_EQ(LayoutRules::shimmerHighlightCentre(LayoutRules::shimmerPhase(480), w), w / 2);
  EXPECT_DOUBLE_EQ(LayoutRules::shimmerHighlightCentre(LayoutRules::shimmerPhase(720), w), w);
  // The phase repeats every 960 ms, so 1200 ms gives the same 0.25 as 240 ms.
  EXPECT_DOUBLE_EQ(LayoutRules::shimmerPhase(960 + 240), 0.25);
}

}  // namespace
}  // namespace lk
