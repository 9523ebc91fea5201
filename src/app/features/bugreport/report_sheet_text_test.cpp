/*
 * Checks the sheet's text helpers at their edges: cuts that land inside or just before a
 * multi-byte character, sizes on either side of the limit, and singular against plural wording.
 * The helpers are pure functions, so the tests compare results directly and need no setup.
 */
#include "features/bugreport/report_sheet_text.h"

#include <gtest/gtest.h>

namespace lk::report_sheet {
namespace {

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // 4 bytes, a surrogate pair

// Each case puts a character of a different UTF-8 width at the limit. After 253 bytes an emoji
// would reach 257 and is dropped, while after 252 it lands on 256 and stays. Three-byte letters
// stop at 85, which is 255 bytes, since one more would make 258. The lone surrogate fills byte
// 256, so the "b" after it goes.
TEST(ReportSheetText, CutKeepsWholeCodePointsWithinTheLimit) {
  struct Case {
    const char* what;
    QString text;
    int limit;
    QString kept;
  };
  const QString ascii253(253, u'a');
  const QString ascii256(256, u'a');
  const Case cases[] = {
      {"fits: unchanged", ascii256, 256, ascii256},
      {"an emoji after 253 bytes is dropped whole", ascii253 + kEmoji, 256, ascii253},
      {"an emoji after 252 bytes fits exactly", QString(252, u'a') + kEmoji, 256, QString(252, u'a') + kEmoji},
      {"a two-byte letter that would pass the limit", QString(255, u'a') + QString::fromUtf8("\xC3\xA9"), 256,
       QString(255, u'a')},
      {"three-byte letters stop before the one that passes", QString(90, QChar(0x20AC)), 256,
       QString(85, QChar(0x20AC))},
      {"pasted past the limit keeps the head", ascii256 + QStringLiteral("tail"), 256, ascii256},
      {"a lone surrogate counts as the one byte it is sent as", QString(255, u'a') + QChar(0xD83D) + u'b', 256,
       QString(255, u'a') + QChar(0xD83D)},
  };
  for (const Case& c : cases) {
    const QString cut = cutToUtf8Bytes(c.text, c.limit);
    EXPECT_EQ(cut, c.kept) << c.what;
    // Measured again with toUtf8, independently of the byte count the cut keeps for itself.
    EXPECT_LE(cut.toUtf8().size(), c.limit) << c.what;
  }
}

TEST(ReportSheetText, DescriptionBytesCountTheMaskedUntrimmedText) {
  // Two spaces, two letters, a space and a newline: all six count, because nothing is trimmed
  // before measuring.
  EXPECT_EQ(textBytes(QStringLiteral("  ab \n")), 6);
  EXPECT_EQ(textBytes(QString::fromUtf8("\xC3\xA9")), 2);
  // A secret is counted as its mask, not as typed.
  EXPECT_EQ(textBytes(QStringLiteral("/h/abcdef123")), QStringLiteral("/h/<redacted>").size());

  EXPECT_EQ(overLimitWarning(32768), QString());
  EXPECT_EQ(overLimitWarning(32769), QStringLiteral("Over by 1 bytes -- shorten before sending."));
  // 40000 - 32768 = 7232, the excess and not the full size.
  EXPECT_EQ(overLimitWarning(40000), QStringLiteral("Over by 7232 bytes -- shorten before sending."));
}

TEST(ReportSheetText, CounterAndDetailsSummaryUseSingularsForOne) {
  EXPECT_EQ(contactCounter(QString()), QStringLiteral("0/256 bytes"));
  // Nine characters but ten bytes, as the accented letter takes two.
  EXPECT_EQ(contactCounter(QString::fromUtf8("me@x.io \xC3\xA9")), QStringLiteral("10/256 bytes"));

  // Zero takes the plural, like 2 and 12; the singular is for exactly 1. Breadcrumbs and log lines
  // choose their word separately.
  struct Case {
    bool screenshot;
    int crumbs;
    int lines;
    const char* expected;
  };
  const Case cases[] = {
      {true, 1, 1,
       "Your description, the screenshot and images above, 1 breadcrumb (screens and requests), 1 log line, and "
       "these details:"},
      {false, 0, 0,
       "Your description, the images above, 0 breadcrumbs (screens and requests), 0 log lines, and these details:"},
      {false, 2, 12,
       "Your description, the images above, 2 breadcrumbs (screens and requests), 12 log lines, and these details:"},
  };
  for (const Case& c : cases) EXPECT_EQ(detailsSummary(c.screenshot, c.crumbs, c.lines), QString::fromUtf8(c.expected));
}

// The notice starts with a space because it is appended to another sentence, whereas droppedLine()
// stands alone and has none.
TEST(ReportSheetText, DropNoticeJoinsNamesWithWasOrWere) {
  EXPECT_EQ(dropNotice({}), QString());
  EXPECT_EQ(dropNotice({QStringLiteral("Screenshot")}), QStringLiteral(" Screenshot was too large to include."));
  EXPECT_EQ(dropNotice({QStringLiteral("a.png"), QStringLiteral("b.png")}),
            QStringLiteral(" a.png, b.png were too large to include."));
  EXPECT_EQ(droppedLine(QStringLiteral("a.png")), QStringLiteral("a.png was too large to include."));
  EXPECT_EQ(descriptionTooLongText(),
            QStringLiteral("That description is too long to send (max 32KB). Please shorten it and try again."));
}

}  // namespace
}  // namespace lk::report_sheet
