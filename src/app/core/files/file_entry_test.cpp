/*
 * Checks how JSON records become file entries, versions and listing pages: the defaults, the
 * fallback times, the refusal of wrong types and the values derived from an entry. Tests build
 * their input with obj() from a JSON literal or with listing() for pages of a given length, then
 * compare fields or expect an exception. Tables of cases print the JSON on failure, so the failing
 * row can be found. Each test stands alone; what they share is the constant kReadAt.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "core/files/file_entry.h"

namespace lk {
namespace {

// Malformed text gives an empty object instead of an error, so a typo in a literal shows up as a
// missing id.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// A fixed time in the past, so a result equal to it can only have come from the readAt argument
// and not from the clock.
const QDateTime kReadAt = QDateTime::fromString(QStringLiteral("2025-01-02T03:04:05Z"), Qt::ISODate);

TEST(FileEntryTest, RecordWithOnlyAnIdTakesEveryDefault) {
  const FileEntry e = FileEntry::fromJson(obj(R"({"id":"f1"})"), kReadAt);
  EXPECT_EQ(e.id, QStringLiteral("f1"));
  EXPECT_EQ(e.name, QString());
  EXPECT_EQ(e.type, EntryType::file);
  EXPECT_EQ(e.sizeBytes, 0);
  EXPECT_EQ(e.version, 1);
  EXPECT_EQ(e.capabilities, FileCapabilities::all());
  EXPECT_FALSE(e.favourite);
  // One check covers all the optional fields: a single one holding a value, even an empty string,
  // makes it fail.
  EXPECT_FALSE(e.parentId || e.mimeType || e.driveId || e.indexState || e.checksum || e.storageKind || e.e2eeMeta);
  EXPECT_EQ(e.updatedAt, kReadAt);
  EXPECT_FALSE(e.thumbReady());
}

TEST(FileEntryTest, WithoutReadTimeTheTimeOfReadingStandsIn) {
  // The fallback cannot be known exactly, so it is bracketed by the clock before and after the
  // call. "yesterday" does not parse, and no readAt is given.
  const QDateTime before = QDateTime::currentDateTime();
  const FileEntry e = FileEntry::fromJson(obj(R"({"id":"f1","updated_at":"yesterday"})"));
  EXPECT_GE(e.updatedAt, before);
  EXPECT_LE(e.updatedAt, QDateTime::currentDateTime());
}

TEST(FileEntryTest, ReadsEveryField) {
  const FileEntry e = FileEntry::fromJson(obj(R"({
    "id":"f2","name":"a.jpg","parent_id":"p","is_dir":false,"size_bytes":12.9,
    "updated_at":"2024-03-07T23:30:00Z","mime_type":"image/jpeg","version":2.0,"drive_id":"d",
    "index_state":"done","capabilities":{"can_write":false},"checksum":"abc","storage_kind":"e2ee",
    "e2ee_meta":"_-8","favourite":true})"));
  EXPECT_EQ(e.name, QStringLiteral("a.jpg"));
  EXPECT_EQ(e.parentId, QStringLiteral("p"));
  EXPECT_EQ(e.sizeBytes, 12);
  EXPECT_EQ(e.version, 2);
  EXPECT_EQ(e.mimeType, QStringLiteral("image/jpeg"));
  EXPECT_EQ(e.driveId, QStringLiteral("d"));
  EXPECT_EQ(e.indexState, QStringLiteral("done"));
  // The record names only can_write; the three absent rights stay granted.
  EXPECT_EQ(e.capabilities, (FileCapabilities{false, true, true, true}));
  EXPECT_TRUE(e.thumbReady());
  EXPECT_TRUE(e.encrypted());
  // The length is given explicitly, as the bytes are binary data and not text.
  EXPECT_EQ(e.e2eeMeta, QByteArray("\xff\xef", 2));  // URL-safe alphabet, no padding
  EXPECT_TRUE(e.favourite);
  EXPECT_EQ(e.updatedAt.toMSecsSinceEpoch(), 1709854200000LL);
}

// The sizes exceed 2147483647, the largest 32-bit signed value, and 5000000000 exceeds the
// unsigned limit too. 3e9 checks that exponent notation gives the same integer as the written-out
// digits.
TEST(FileEntryTest, SizesAndVersionsAreSixtyFourBit) {
  const struct {
    const char* json;
    qint64 size;
    qint64 version;
  } cases[] = {
      {R"({"id":"x","size_bytes":3000000000})", 3000000000LL, 1},
      {R"({"id":"x","size_bytes":3e9,"version":5000000000})", 3000000000LL, 5000000000LL},
      {R"({"id":"x","size_bytes":12.9,"version":2.0})", 12, 2},
      {R"({"id":"x","size_bytes":null,"version":null})", 0, 1},
  };
  for (const auto& c : cases) {
    const FileEntry e = FileEntry::fromJson(obj(c.json));
    EXPECT_EQ(e.sizeBytes, c.size) << c.json;
    EXPECT_EQ(e.version, c.version) << c.json;
  }
}

TEST(FileEntryTest, MetaInEitherBase64Alphabet) {
  const struct {
    const char* json;
    QByteArray meta;
  } cases[] = {
      {R"({"id":"x","e2ee_meta":"+/8="})", QByteArray("\xfb\xff", 2)},  // standard, padded
      {R"({"id":"x","e2ee_meta":"-_8"})", QByteArray("\xfb\xff", 2)},   // URL-safe, unpadded
      {R"({"id":"x","e2ee_meta":"aGk="})", QByteArray("hi")},
      {R"({"id":"x","e2ee_meta":null})", QByteArray()},
  };
  for (const auto& c : cases) {
    const FileEntry e = FileEntry::fromJson(obj(c.json));
    // value_or lets the null row share the table: no metadata compares equal to an empty array
    // here. That an empty text gives none is checked separately in EmptyMetaAndEmptyChecksum.
    EXPECT_EQ(e.e2eeMeta.value_or(QByteArray()), c.meta) << c.json;
  }
  // Characters outside both alphabets are not skipped: the record fails.
  for (const char* bad : {R"({"id":"x","e2ee_meta":"aG k="})", R"({"id":"x","e2ee_meta":"aGk*"})"})
    EXPECT_THROW(FileEntry::fromJson(obj(bad)), FileFormatError) << bad;
}

// Absent and null both mean a file. Another type, such as "yes", is not read as false but throws,
// as WrongTypesFailTheRecord shows.
TEST(FileEntryTest, DirectoryFlagOnlyFromJsonTrue) {
  const struct {
    const char* json;
    EntryType type;
  } cases[] = {
      {R"({"id":"x","is_dir":true})", EntryType::folder},
      {R"({"id":"x","is_dir":false})", EntryType::file},
      {R"({"id":"x"})", EntryType::file},
      {R"({"id":"x","is_dir":null})", EntryType::file},
  };
  for (const auto& c : cases) EXPECT_EQ(FileEntry::fromJson(obj(c.json)).type, c.type) << c.json;
}

// Unlike is_dir, a favourite of the wrong type is taken as false and the record is still read.
TEST(FileEntryTest, FavouriteOnlyFromJsonTrue) {
  EXPECT_FALSE(FileEntry::fromJson(obj(R"({"id":"x","favourite":"true"})")).favourite);
  EXPECT_FALSE(FileEntry::fromJson(obj(R"({"id":"x","favourite":1})")).favourite);
}

// The expected type is the base class, so the table takes both kinds of failure: JsonFormatError
// from reading a value, and the derived FileFormatError for the undecodable "***". The id 7 is
// present, so it fails for its type and not as missing.
TEST(FileEntryTest, WrongTypesFailTheRecord) {
  const char* cases[] = {
      R"({"id":"x","is_dir":"yes"})",
      R"({"id":"x","name":3})",
      R"({"id":"x","size_bytes":"12"})",
      R"({"id":"x","version":"2"})",
      R"({"id":"x","checksum":false})",
      R"({"id":"x","capabilities":{"can_share":"no"}})",
      R"({"id":7})",
      R"({"id":"x","e2ee_meta":"***"})",
      R"({"id":"x","e2ee_meta":5})",
  };
  for (const char* json : cases) EXPECT_THROW(FileEntry::fromJson(obj(json)), JsonFormatError) << json;
}

TEST(FileEntryTest, MissingIdIsAFormatErrorCarryingTheRecord) {
  for (const char* json : {R"({"name":"a"})", R"({"id":null,"name":"a"})", R"({"id":"","name":"a"})"}) {
    // Caught by hand because the message and the carried record are checked too. ADD_FAILURE marks
    // a call that did not throw and lets the loop go on.
    try {
      FileEntry::fromJson(obj(json));
      ADD_FAILURE() << json;
    } catch (const FileFormatError& e) {
      EXPECT_STREQ(e.what(), "file entry is missing an id");
      // The source is compact JSON, so there is no space after the colon in the expected text.
      EXPECT_TRUE(e.source().contains(QStringLiteral("\"name\":\"a\""))) << e.source().toStdString();
    }
  }
}

// An array or a string in place of the object counts as no capabilities and grants every right.
// Inside an object, null grants its own right and false takes it away.
TEST(FileEntryTest, CapabilitiesRules) {
  const struct {
    const char* json;
    FileCapabilities expected;
  } cases[] = {
      {R"({"id":"x","capabilities":{}})", FileCapabilities::all()},
      {R"({"id":"x","capabilities":{"can_write":false}})", {false, true, true, true}},
      {R"({"id":"x","capabilities":{"can_write":null,"can_trash":false}})", {true, false, true, true}},
      {R"({"id":"x","capabilities":[false]})", FileCapabilities::all()},
      {R"({"id":"x","capabilities":"none"})", FileCapabilities::all()},
  };
  for (const auto& c : cases) EXPECT_EQ(FileEntry::fromJson(obj(c.json)).capabilities, c.expected) << c.json;
}

// The two empty texts are treated differently: empty metadata is dropped when the record is read,
// while an empty checksum is kept and merely does not count as ready for a thumbnail.
TEST(FileEntryTest, EmptyMetaAndEmptyChecksum) {
  const FileEntry e = FileEntry::fromJson(obj(R"({"id":"x","e2ee_meta":"","checksum":""})"));
  EXPECT_FALSE(e.e2eeMeta);
  EXPECT_FALSE(e.thumbReady());
}

TEST(FileEntryTest, CacheRevisionFollowsVersionTimeAndSize) {
  const FileEntry e =
      FileEntry::fromJson(obj(R"({"id":"x","version":3,"size_bytes":42,"updated_at":"2024-03-07T23:30:00.250Z"})"));
  // 23:30:00.250 UTC is 1709854200250 milliseconds, times 1000 for the middle part; version 3 and
  // size 42 stand around it.
  EXPECT_EQ(e.cacheRevision(), QStringLiteral("3-1709854200250000-42"));
  FileEntry later = e;
  // Only updatedAt is moved, and updatedAtMicros keeps its old value. The revision must follow
  // updatedAt: its middle part goes from 1709854200250000 to 1709854200251000.
  later.updatedAt = e.updatedAt.addMSecs(1);
  EXPECT_NE(later.cacheRevision(), e.cacheRevision());
}

// Both instants fall on 7 March in UTC, since 00:30 at +09:00 is 15:30 UTC of the day before.
// Converting the second time to UTC would therefore give the wrong date.
TEST(FileEntryTest, DateIsTheOneTheNasWroteWhateverTheLocalZone) {
  const FileEntry utc = FileEntry::fromJson(obj(R"({"id":"x","updated_at":"2024-03-07T23:30:00Z"})"));
  EXPECT_EQ(utc.updatedDate(), QStringLiteral("2024-03-07"));
  const FileEntry east = FileEntry::fromJson(obj(R"({"id":"x","updated_at":"2024-03-08T00:30:00+09:00"})"));
  EXPECT_EQ(east.updatedDate(), QStringLiteral("2024-03-08"));
}

TEST(FileEntryTest, CopyWithReplacesOnlyWhatIsGiven) {
  const FileEntry e = FileEntry::fromJson(obj(R"({"id":"x","name":"a","parent_id":"p","size_bytes":5})"));
  // Members left out of the braces are empty optionals, which copyWith reads as "keep". The size
  // has no place in Changes and is carried over from the original.
  const FileEntry renamed = e.copyWith({.name = QStringLiteral("b"), .favourite = true});
  EXPECT_EQ(renamed.id, QStringLiteral("x"));
  EXPECT_EQ(renamed.name, QStringLiteral("b"));
  EXPECT_EQ(renamed.parentId, QStringLiteral("p"));
  EXPECT_EQ(renamed.sizeBytes, 5);
  EXPECT_TRUE(renamed.favourite);
  EXPECT_EQ(e.copyWith({.parentId = QStringLiteral("q")}).parentId, QStringLiteral("q"));
}

// Records with nothing but an id, "0" up to count - 1, and no root. A count of 0 gives an empty
// list.
QJsonObject listing(int count) {
  QJsonArray files;
  for (int i = 0; i < count; ++i) files.append(QJsonObject{{QStringLiteral("id"), QString::number(i)}});
  return QJsonObject{{QStringLiteral("files"), files}};
}

// Tests both sides of kFilePageSize, 50 and 49, with the numbers written out, so changing the
// constant makes this test fail. A reply without a files key is an empty last page, not an error.
TEST(FileListPageTest, FullPageHasMore) {
  EXPECT_TRUE(FileListPage::fromJson(listing(50)).hasMore);
  EXPECT_FALSE(FileListPage::fromJson(listing(49)).hasMore);
  const FileListPage none = FileListPage::fromJson(QJsonObject{});
  EXPECT_TRUE(none.files.isEmpty());
  EXPECT_FALSE(none.hasMore);
  // One bad record fails the whole page; it is not skipped.
  EXPECT_THROW(FileListPage::fromJson(obj(R"({"files":[{"name":"no id"}]})")), FileFormatError);
}

TEST(DriveBrowseTest, RootIsRequired) {
  QJsonObject json = listing(50);
  json.insert(QStringLiteral("root"),
              QJsonObject{{QStringLiteral("id"), QStringLiteral("r")}, {QStringLiteral("is_dir"), true}});
  const DriveBrowse browse = DriveBrowse::fromJson(json);
  EXPECT_EQ(browse.root.id, QStringLiteral("r"));
  EXPECT_TRUE(browse.root.isFolder());
  // The root is kept apart from its children, so the count stays at 50 and still marks a full
  // page.
  EXPECT_EQ(browse.files.size(), 50);
  EXPECT_TRUE(browse.hasMore);
  // listing() adds no root, and that alone makes the reply unreadable, although its three files
  // are valid.
  EXPECT_THROW(DriveBrowse::fromJson(listing(3)), JsonFormatError);
}

TEST(FileVersionTest, Fields) {
  const FileVersion v =
      FileVersion::fromJson(obj(R"({"version_number":4,"size_bytes":10.7,"created_at":"2024-01-01T00:00:00Z"})"));
  EXPECT_EQ(v.versionNumber, 4);
  EXPECT_EQ(v.sizeBytes, 10);
  // The date is compared as written, in UTC, so the result does not depend on the zone of the test
  // machine.
  EXPECT_EQ(v.createdAt.date(), QDate(2024, 1, 1));
  EXPECT_EQ(FileVersion::fromJson(obj("{}"), kReadAt).createdAt, kReadAt);
  // A fractional version number is refused, whereas the fractional size above is cut to 10.
  EXPECT_THROW(FileVersion::fromJson(obj(R"({"version_number":1.5})")), JsonFormatError);
}

}  // namespace
}  // namespace lk
