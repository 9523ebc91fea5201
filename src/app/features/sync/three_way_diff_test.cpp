/*
 * Checks the sync planner on small index maps built by hand. A table runs one path through
 * combinations of local, NAS and baseline entry and compares all three result lists, so an
 * unwanted extra change fails a case as well. Two further tests cover the order of the lists and
 * how changes compare, hash and print.
 */
#include "features/sync/three_way_diff.h"

#include <gtest/gtest.h>

#include <optional>

namespace lk {
namespace {

// Three instants 100 seconds apart, so an expected mtime shows which entry it was taken from.
const CardTime kT1 = CardTime::fromMicros(1'700'000'000'000'000);
const CardTime kT2 = CardTime::fromMicros(1'700'000'100'000'000);
const CardTime kT3 = CardTime::fromMicros(1'700'000'200'000'000);

// The defaults let a case vary one thing: file("a") and file("b") differ in checksum alone, and an
// empty checksum makes size and time decide.
LocalIndexEntry file(const QString& checksum, CardTime mtime = kT1, qint64 size = 10) {
  LocalIndexEntry e;
  e.checksum = checksum;
  e.mtime = mtime;
  e.size = size;
  return e;
}
// The other fields stay filled in, so only the deleted flag can make the planner skip it.
LocalIndexEntry deletedFile() {
  LocalIndexEntry e = file("");
  e.deleted = true;
  return e;
}
LocalIndexEntry withNasMtime(LocalIndexEntry e, CardTime nasMtime) {
  e.nasMtime = nasMtime;
  return e;
}

// No entry gives an empty map. The path is written into the entry too, so key and entry agree.
IndexMap mapOf(const std::optional<LocalIndexEntry>& entry, const QString& path = QStringLiteral("f")) {
  IndexMap map;
  if (entry) {
    LocalIndexEntry e = *entry;
    e.path = path;
    map.insert(path, e);
  }
  return map;
}

TEST(ThreeWayDiff, DecidesEachPathByTheTables) {
  using E = std::optional<LocalIndexEntry>;
  const E none;
  struct Case {
    const char* name;
    E local, nas, base;
    QList<SyncChange> pushes, pulls;
    QStringList conflicts;
  };
  // A deletion carries kUnusedMtime, not the time of the file that went.
  const SyncChange pushDelete{"f", ChangeKind::delete_, kUnusedMtime};
  const SyncChange pullDelete{"f", ChangeKind::delete_, kUnusedMtime};
  // Read each case as local, NAS, baseline, then pushes, pulls, conflicts. In the case where the
  // NAS time equals only the baseline's mtime, the NAS has kT1 while nasMtime is kT3, so the NAS
  // side counts as changed; the local kT1 matches mtime, and a pull results.
  const Case cases[] = {
      {"nothing anywhere", none, none, none, {}, {}, {}},
      {"new locally", file("a", kT2), none, none, {{"f", ChangeKind::add, kT2}}, {}, {}},
      {"new on the NAS", none, file("a", kT3), none, {}, {{"f", ChangeKind::add, kT3}}, {}},
      {"new on both, same content", file("a", kT1), file("a", kT2), none, {}, {}, {}},
      {"new on both, different content", file("a"), file("b"), none, {}, {}, {"f"}},
      {"only in the baseline", none, none, file("a"), {}, {}, {}},
      {"unchanged", file("a"), file("a"), file("a"), {}, {}, {}},
      {"deleted locally", none, file("a"), file("a"), {pushDelete}, {}, {}},
      {"deleted on the NAS", file("a"), none, file("a"), {}, {pullDelete}, {}},
      {"a NAS entry marked deleted is absent", file("a"), deletedFile(), file("a"), {}, {pullDelete}, {}},
      {"a deleted local and baseline entry",
       deletedFile(),
       file("a", kT3),
       deletedFile(),
       {},
       {{"f", ChangeKind::add, kT3}},
       {}},
      {"modified locally", file("b", kT2), file("a"), file("a"), {{"f", ChangeKind::modify, kT2}}, {}, {}},
      {"modified on the NAS", file("a"), file("b", kT3), file("a"), {}, {{"f", ChangeKind::modify, kT3}}, {}},
      {"deleted locally, modified on the NAS", none, file("b"), file("a"), {}, {}, {"f"}},
      {"modified locally, deleted on the NAS", file("b"), none, file("a"), {}, {}, {"f"}},
      {"modified on both to the same checksum", file("b", kT2), file("b", kT3), file("a"), {}, {}, {}},
      {"modified on both differently", file("b"), file("c"), file("a"), {}, {}, {"f"}},
      // Without checksums: size and time decide, whatever the content.
      {"no checksum, same size and time", file("", kT1), file("z"), file("z", kT1), {}, {}, {}},
      {"no checksum, other time", file("", kT2), file("a"), file("", kT1), {{"f", ChangeKind::modify, kT2}}, {}, {}},
      {"no checksum, other size",
       file("", kT1, 11),
       file("", kT1),
       file("", kT1),
       {{"f", ChangeKind::modify, kT1}},
       {},
       {}},
      // A pulled baseline entry: the NAS side against nasMtime, the local side against mtime.
      {"NAS time equals the baseline's nasMtime",
       file("", kT1),
       file("", kT3),
       withNasMtime(file("", kT1), kT3),
       {},
       {},
       {}},
      {"NAS time equals only the baseline's mtime",
       file("", kT1),
       file("", kT1, 10),
       withNasMtime(file("", kT1), kT3),
       {},
       {{"f", ChangeKind::modify, kT1}},
       {}},
      {"local time against nasMtime counts as changed",
       file("", kT3),
       file("", kT3),
       withNasMtime(file("", kT1), kT3),
       {{"f", ChangeKind::modify, kT3}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, as all of them share the lines below.
    SCOPED_TRACE(c.name);
    const DiffResult result = threeWayDiff(mapOf(c.local), mapOf(c.nas), mapOf(c.base));
    EXPECT_EQ(result.pushes, c.pushes);
    EXPECT_EQ(result.pulls, c.pulls);
    EXPECT_EQ(result.conflicts, c.conflicts);
  }
}

TEST(ThreeWayDiff, ListsComeOutInCodeUnitOrder) {
  // U+FF5E is one code unit; U+1F600 is a surrogate pair starting 0xD83D, so it sorts
  // first in UTF-16 (in UTF-8 bytes it would sort after).
  const QString smiley = QString::fromUtf8("x\xF0\x9F\x98\x80");
  const QString tilde = QString::fromUtf8("x\xEF\xBD\x9E");
  IndexMap local;
  // Inserted out of order, so a result in insertion order would fail. '/' is 0x2F and '0' is 0x30,
  // which puts "a/b" before "a0".
  for (const QString& path : {QString("b"), QString("a0"), tilde, QString("a/b"), smiley}) {
    LocalIndexEntry e = file("a");
    e.path = path;
    local.insert(path, e);
  }
  const DiffResult result = threeWayDiff(local, {}, {});
  QStringList paths;
  for (const SyncChange& change : result.pushes) paths.append(change.path);
  EXPECT_EQ(paths, (QStringList{"a/b", "a0", "b", smiley, tilde}));
}

TEST(ThreeWayDiff, ChangesCompareTheirTimeWithItsZone) {
  const SyncChange utc{"f", ChangeKind::modify, kT1};
  // The same instant with another zone flag: two changes differ by it, while sameContent below
  // looks at the instant alone.
  const SyncChange local{"f", ChangeKind::modify, kT1.toLocal()};
  EXPECT_NE(utc, local);
  EXPECT_EQ(utc, (SyncChange{"f", ChangeKind::modify, kT1}));
  EXPECT_NE(utc, (SyncChange{"f", ChangeKind::add, kT1}));
  // Equal changes must hash alike, or a QSet or QHash would miss them.
  EXPECT_EQ(qHash(utc), qHash(SyncChange{"f", ChangeKind::modify, kT1}));
  EXPECT_EQ((SyncChange{"a/b", ChangeKind::delete_, kUnusedMtime}).toString(),
            "SyncChange(path: a/b, kind: delete, mtime: 1970-01-01T00:00:00.000Z)");
  EXPECT_TRUE(sameContent(file("", kT1), file("", kT1.toLocal())));
}

}  // namespace
}  // namespace lk
