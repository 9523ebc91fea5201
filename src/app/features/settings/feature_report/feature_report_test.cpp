/*
 * Checks the built-in table against an expected row list, fixed totals and wording rules, and
 * checks the parser with small JSON texts. Most table tests first flatten the phases into one list
 * in table order, so a row's index, phase and level can be compared directly. Adding, removing or
 * describing a row in the table also means changing the expected rows and the totals here.
 */
#include "feature_report.h"

#include <gtest/gtest.h>

#include <QSet>

#include <iterator>
#include <map>

#include "feature_report_test_rows.h"

namespace lk::settings {
namespace {

// The phase is a zero-based index, so 0 stands for the phase titled "Phase 1". A top row's entry
// still carries its children, although they also follow as rows of their own.
struct FlatRow {
  int phase;
  bool child;
  FeatureReportEntry entry;
};

// Puts each parent directly before its children: A with children B and C, followed by D, gives A,
// B, C, D.
QList<FlatRow> flatten(const QList<FeatureReportPhase>& phases) {
  QList<FlatRow> rows;
  for (int p = 0; p < int(phases.size()); ++p) {
    for (const auto& entry : phases[p].entries) {
      rows.append({p, false, entry});
      for (const auto& child : entry.children) rows.append({p, true, child});
    }
  }
  return rows;
}

TEST(FeatureReportTable, HoldsEveryRowInOrderWithItsStatusAndDescription) {
  const auto phases = builtInFeatureReport(QStringLiteral("https://web.example.test"));
  // An assertion rather than an expectation, since the lines below index phases[3] and must not
  // run on a shorter list.
  ASSERT_EQ(phases.size(), 4);
  EXPECT_EQ(phases[0].title, QStringLiteral("Phase 1"));
  EXPECT_EQ(phases[3].title, QStringLiteral("Phase 4"));

  const auto rows = flatten(phases);
  // The loop indexes kRows with the position in rows, so a longer table has to stop the test here
  // instead of reading past the array.
  ASSERT_EQ(rows.size(), qsizetype(std::size(test_rows::kRows)));
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const auto& want = test_rows::kRows[i];
    const auto& got = rows[i];
    QString title = QString::fromUtf16(want.title);
    // The expected titles keep the placeholder, so it is replaced with the phrase that
    // webAppPhrase gives for the URL above.
    title.replace(QStringLiteral("{webApp}"), QStringLiteral("the web app at web.example.test"));
    EXPECT_EQ(got.entry.title, title) << i;
    EXPECT_EQ(got.phase, want.phase) << i;
    EXPECT_EQ(got.child, want.child) << got.entry.title.toStdString();
    EXPECT_EQ(featureReportStatusName(got.entry.status), QString::fromUtf16(want.status))
        << got.entry.title.toStdString();
    // Compares just whether a description exists; its wording is checked in the later tests.
    EXPECT_EQ(got.entry.description.has_value(), want.described) << got.entry.title.toStdString();
  }
}

// The totals cross-check each other: 57 top rows and 196 children make 253 rows, and the four
// status counts 192, 13, 18 and 30 add up to 253 as well.
TEST(FeatureReportTable, CountsByPhaseStatusAndDescription) {
  const auto phases = builtInFeatureReport(QStringLiteral("https://web.example.test"));
  ASSERT_EQ(phases.size(), 4);
  const int topPerPhase[] = {36, 9, 8, 4};
  const int childPerPhase[] = {109, 43, 34, 10};
  int top = 0;
  int children = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(phases[i].entries.size(), topPerPhase[i]) << i;
    int phaseChildren = 0;
    for (const auto& entry : phases[i].entries) {
      phaseChildren += int(entry.children.size());
      for (const auto& child : entry.children) EXPECT_TRUE(child.children.isEmpty());
    }
    EXPECT_EQ(phaseChildren, childPerPhase[i]) << i;
    top += int(phases[i].entries.size());
    children += phaseChildren;
  }
  EXPECT_EQ(top, 57);
  EXPECT_EQ(children, 196);

  std::map<FeatureReportStatus, int> byStatus;
  int described = 0;
  for (const auto& row : flatten(phases)) {
    ++byStatus[row.entry.status];
    // Tests presence, not content, which is enough because the parser refuses an empty
    // description.
    if (row.entry.description) ++described;
  }
  EXPECT_EQ(byStatus[FeatureReportStatus::ready], 192);
  EXPECT_EQ(byStatus[FeatureReportStatus::inProgress], 13);
  EXPECT_EQ(byStatus[FeatureReportStatus::planned], 18);
  EXPECT_EQ(byStatus[FeatureReportStatus::backgroundOnly], 30);
  EXPECT_EQ(described, 122);
}

// Each description is a text of its own: no row repeats another's or its title, none
// is left with a placeholder, each reads as finished sentences.
TEST(FeatureReportTable, DescriptionsAreWrittenForTheirRow) {
  QSet<QString> seen;
  for (const auto& row : flatten(builtInFeatureReport(QStringLiteral("https://web.example.test")))) {
    if (!row.entry.description) continue;
    const QString& text = *row.entry.description;
    const std::string title = row.entry.title.toStdString();
    EXPECT_EQ(text, text.trimmed()) << title;
    EXPECT_FALSE(text.isEmpty()) << title;
    EXPECT_TRUE(text.endsWith(u'.')) << title;
    // An opening brace catches a leftover "{webApp}" as well as a misspelt placeholder that the
    // replacement did not recognise.
    EXPECT_FALSE(text.contains(u'{')) << title;
    EXPECT_FALSE(text.contains(row.entry.title)) << title;
    // Checked before the insert, so the second of two equal texts is the one reported, along with
    // its row's title.
    EXPECT_FALSE(seen.contains(text)) << title;
    seen.insert(text);
  }
  // The same number as the described rows in the counting test, so a description lost from the
  // table fails here too.
  EXPECT_EQ(seen.size(), 122);
}

// A row still being built or planned tells what will come, never that it works now;
// the three fixed descriptions keep their exact words.
TEST(FeatureReportTable, DescriptionsKeepToTheirStatusAndFixedWords) {
  // Titles are the keys for finding the rows, so renaming one of these rows in the table means
  // renaming it here.
  const struct {
    const char16_t* title;
    const char16_t* description;
  } fixed[] = {
      {u"Port fallback (7070-7079)",
       u"If another program already uses Larkspen's usual door, Larkspen quietly picks the next free one and tells "
       u"discovery, the phone QR code, the firewall and your free Larkspen address about it. The app finds the moved "
       u"door by itself. Remote access through your own Cloudflare domain cannot follow by itself: Settings > Admin > "
       u"Remote Access says when to run its setup again."},
      {u"Choosing which folders a backup covers",
       u"You choose the folders in Settings > Backup > What to back up; the defaults are your own user folders."},
      {u"Full Disk Access hint on a partially skipped Mac backup",
       u"Partial macOS runs name Full Disk Access as the likely reason folders were skipped, and where to turn it "
       u"on."},
  };
  int fixedSeen = 0;
  // An empty URL is enough here, as none of the fixed texts names the web app.
  for (const auto& row : flatten(builtInFeatureReport(QString()))) {
    if (!row.entry.description) continue;
    const std::string title = row.entry.title.toStdString();
    const auto status = row.entry.status;
    if (status == FeatureReportStatus::inProgress || status == FeatureReportStatus::planned) {
      // The spaces on both sides make it match the separate word, not a part of a longer one such
      // as "willing".
      EXPECT_TRUE(row.entry.description->contains(QLatin1String(" will "))) << title;
    }
    for (const auto& f : fixed) {
      if (row.entry.title != QString::fromUtf16(f.title)) continue;
      ++fixedSeen;
      EXPECT_EQ(*row.entry.description, QString::fromUtf16(f.description)) << title;
    }
  }
  // Without this count, a renamed or missing row would skip its comparison and the test would
  // still pass.
  EXPECT_EQ(fixedSeen, 3);
}

// The one row about signing in on a device's own address names the configured web
// app; without one it still reads as a sentence. No other row names it.
TEST(FeatureReportTable, NamesTheConfiguredWebApp) {
  // Covers a plain URL, one whose port and path are dropped, a bare host that is used as written,
  // and empty or blank input, which gives the phrase without a host.
  const struct {
    const char* configured;
    const char* named;
  } cases[] = {
      {"https://app.example.test", "the web app at app.example.test"},
      {"https://app.example.test:8443/start", "the web app at app.example.test"},
      {"app.example.test", "the web app at app.example.test"},
      {"", "the web app"},
      {"   ", "the web app"},
  };
  for (const auto& c : cases) {
    const auto rows = flatten(builtInFeatureReport(QString::fromUtf8(c.configured)));
    const QString phrase = QString::fromUtf8(c.named);
    int naming = 0;
    for (const auto& row : rows) {
      // The space after the phrase lets both forms match: "the web app at ..." and "the web app
      // and comes back ...".
      if (!row.entry.title.contains(QLatin1String("the web app "))) continue;
      ++naming;
      EXPECT_EQ(row.entry.title, QStringLiteral("On the device's own web address, sign-in continues on ") + phrase +
                                     QStringLiteral(" and comes back to that device"))
          << c.configured;
      ASSERT_TRUE(row.entry.description) << c.configured;
      EXPECT_TRUE(row.entry.description->contains(phrase + u' ')) << c.configured;
    }
    // Guards both ways: 0 would mean the row was lost or reworded, 2 that another title names the
    // web app.
    EXPECT_EQ(naming, 1) << c.configured;
  }
}

TEST(FeatureReportParse, RejectsMalformedTables) {
  // Each text breaks one rule, from an empty document and a wrong root type to a wrong field type,
  // an unknown status and empty texts. The last one shows that a child row may not even have an
  // empty children list, since the key alone is refused.
  const char* cases[] = {
      "",
      "[]",
      "{\"phases\":",
      R"({"phases":{}})",
      R"({"phases":[{"title":3,"entries":[]}]})",
      R"({"phases":[{"title":"P","entries":[{"title":"A","status":"done"}]}]})",
      R"({"phases":[{"title":"P","entries":[{"title":"","status":"ready"}]}]})",
      R"({"phases":[{"title":"P","entries":[{"title":"A","status":"ready","description":""}]}]})",
      R"({"phases":[{"title":"P","entries":[{"title":"A","status":"ready","children":{}}]}]})",
      R"({"phases":[{"title":"P","entries":[{"title":"A","status":"ready","children":[{"title":"B","status":"ready","children":[]}]}]}]})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseFeatureReport(QByteArray(text), QString())) << text;
  }
  // The accepted table mixes a top row without a description and a child with one, so it shows
  // both the missing optional field and the replacement one level down.
  const auto ok = parseFeatureReport(
      R"({"phases":[{"title":"P","entries":[{"title":"A","status":"planned","children":[{"title":"B","status":"inProgress","description":"On {webApp}."}]}]}]})",
      QStringLiteral("https://w.example.test"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->at(0).entries.at(0).children.size(), 1);
  const auto& child = ok->at(0).entries.at(0).children.at(0);
  EXPECT_EQ(child.status, FeatureReportStatus::inProgress);
  EXPECT_EQ(child.description, QStringLiteral("On the web app at w.example.test."));
  EXPECT_FALSE(ok->at(0).entries.at(0).description);
}

}  // namespace
}  // namespace lk::settings
