/*
 * Pins down how backup records and wire messages are read and written. The record tests start from
 * one complete JSON record, change a single key at a time and check either the value read or the
 * JsonFormatError thrown. Writing is compared as raw bytes, because key order matters and a parsed
 * QJsonObject does not keep it. The wire tests do the same for lists, check results, destination
 * answers and request bodies.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/utils/json/json_read.h"
#include "features/phone_backup/backup_records.h"

namespace lk {
namespace {

// A whole record as the NAS writes it, keys in its order.
const char* const kRecord =
    R"({"id":"pb-1","owner_id":"u-1","phone_name":"Pixel 8","drive_id":"d-1","drive_name":"Main",)"
    R"("destination_folder_id":"f-1","destination_path":"/Main/Backups","target_folder_name":"Camera",)"
    R"("target_folder_id":"tf-1","source_kind":"album","source_id":"a-1","source_name":"Camera",)"
    R"("source_item_count":12,"source_planned_bytes":4096,"wifi_only":true,"include_videos":false,)"
    R"("include_raw":true,"state":"waiting_wifi","last_run_at":"2025-01-02T03:04:05.000Z","paused":false,)"
    R"("left_out_count":2,"pending_review_count":3})";

// Parsed JSON serves for input and for looking up single values; checks on key order must use the
// bytes instead.
QJsonObject objectOf(const QByteArray& text) { return json_read::parse(text).toObject(); }

// The record with one key replaced by a JSON value (text "absent": the key removed).
QJsonObject recordWith(const char* key, const char* value) {
  // Parsed afresh on each call, so a change made for one case cannot leak into the next.
  QJsonObject record = objectOf(kRecord);
  // Wrapped in QByteArray because == on two char pointers would compare addresses. The bare word
  // absent is not valid JSON, so it cannot clash with a real value.
  if (QByteArray(value) == "absent")
    record.remove(QLatin1String(key));
  else
    record.insert(QLatin1String(key), json_read::parse(value));
  return record;
}

TEST(PhoneBackupRecord, ReadsEveryKeyOfAWholeRecord) {
  const PhoneBackup b = PhoneBackup::fromJson(objectOf(kRecord));
  EXPECT_EQ(b.id, QStringLiteral("pb-1"));
  EXPECT_EQ(b.ownerId, QStringLiteral("u-1"));
  EXPECT_EQ(b.phoneName, QStringLiteral("Pixel 8"));
  EXPECT_EQ(b.driveId, QStringLiteral("d-1"));
  EXPECT_EQ(b.driveName, QStringLiteral("Main"));
  EXPECT_EQ(b.destinationFolderId, QStringLiteral("f-1"));
  EXPECT_EQ(b.destinationPath, QStringLiteral("/Main/Backups"));
  EXPECT_EQ(b.targetFolderName, QStringLiteral("Camera"));
  EXPECT_EQ(b.targetFolderId, QStringLiteral("tf-1"));
  // The extra parentheses keep the commas inside the braces from being split into separate macro
  // arguments.
  EXPECT_EQ(b.source,
            (BackupSource{BackupSourceKind::album, QStringLiteral("a-1"), QStringLiteral("Camera"), 12, 4096}));
  // In member order: Wi-Fi only, videos, RAW. The false in the middle would expose two flags read
  // from each other's keys.
  EXPECT_EQ(b.settings, (PhoneBackupSettings{true, false, true}));
  // The wire word is waiting_wifi, so this also shows that the text is mapped and did not fall
  // back to idle.
  EXPECT_EQ(b.state, BackupRowState::waitingForWifi);
  EXPECT_FALSE(b.paused);
  EXPECT_EQ(b.leftOutCount, 2);
  EXPECT_EQ(b.pendingReviewCount, 3);
}

// One key changed at a time: what the record reads as, or that it fails.
TEST(PhoneBackupRecord, EachKeyAsTabledAndWhatFails) {
  // The values are JSON source text, so a JSON string needs its own quotes: 3 is a number, while
  // "camera" with quotes is a text.
  struct Case {
    const char* key;
    const char* value;
    std::function<void(const PhoneBackup&)> check;  // empty: the record fails
  };
  const Case cases[] = {
      {"state", "absent", [](const auto& b) { EXPECT_EQ(b.state, BackupRowState::idle); }},
      {"state", "null", [](const auto& b) { EXPECT_EQ(b.state, BackupRowState::idle); }},
      {"state", R"("camera")", [](const auto& b) { EXPECT_EQ(b.state, BackupRowState::idle); }},
      {"state", R"("Paused")", [](const auto& b) { EXPECT_EQ(b.state, BackupRowState::idle); }},
      {"state", R"("paused_space")", [](const auto& b) { EXPECT_EQ(b.state, BackupRowState::pausedForSpace); }},
      {"state", R"("destination_missing")",
       [](const auto& b) { EXPECT_EQ(b.state, BackupRowState::destinationMissing); }},
      {"state", "3", nullptr},
      {"target_folder_id", "null", [](const auto& b) { EXPECT_FALSE(b.targetFolderId); }},
      {"target_folder_id", "absent", [](const auto& b) { EXPECT_FALSE(b.targetFolderId); }},
      {"target_folder_id", "7", nullptr},
      {"last_run_at", "null", [](const auto& b) { EXPECT_FALSE(b.lastRunAt); }},
      {"last_run_at", "absent", [](const auto& b) { EXPECT_FALSE(b.lastRunAt); }},
      {"last_run_at", R"("2025-01-02T03:04:05Z")",
       [](const auto& b) {
         // A failed ASSERT returns from this lambda, so the lines below never dereference an empty
         // optional.
         ASSERT_TRUE(b.lastRunAt);
         EXPECT_EQ(b.lastRunAt->timeSpec(), Qt::UTC);
         EXPECT_EQ(b.lastRunAt->time(), QTime(3, 4, 5));
       }},
      {"last_run_at", R"("2025-01-02T08:34:05+05:30")",
       [](const auto& b) {
         ASSERT_TRUE(b.lastRunAt);
         // +05:30 is 5 * 3600 + 1800 = 19800 seconds; a reader that converted to UTC or to local
         // time would lose it.
         EXPECT_EQ(b.lastRunAt->offsetFromUtc(), 5 * 3600 + 1800);
         EXPECT_EQ(b.lastRunAt->time(), QTime(8, 34, 5));  // the wall-clock time the text states
         // The same instant in UTC: 08:34:05 less 5:30 is 03:04:05.
         EXPECT_EQ(b.lastRunAt->toUTC(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
       }},
      {"last_run_at", R"("yesterday")", nullptr},
      {"last_run_at", R"("2025-13-45T99:00:00Z")", nullptr},
      {"last_run_at", "1735787045", nullptr},
      // Times whose UTC form has no four-digit year could not be written back.
      {"last_run_at", R"("9999-12-31T23:00:00-14:00")", nullptr},
      {"last_run_at", R"("0001-01-01T01:00:00+14:00")", nullptr},
      {"last_run_at", R"("9999-12-31T23:59:59Z")",
       [](const auto& b) { EXPECT_EQ(b.lastRunAt->date(), QDate(9999, 12, 31)); }},
      {"source_kind", R"("folder")", [](const auto& b) { EXPECT_EQ(b.source.kind, BackupSourceKind::folder); }},
      {"source_kind", R"("camera")", nullptr},
      {"source_kind", R"("Album")", nullptr},
      {"source_kind", "absent", nullptr},
      {"source_item_count", "12.5", nullptr},
      {"source_item_count", R"("12")", nullptr},
      {"source_item_count", "3e9", [](const auto& b) { EXPECT_EQ(b.source.sourceItemCount, 3000000000LL); }},
      {"source_planned_bytes", "8000000000000",
       [](const auto& b) { EXPECT_EQ(b.source.sourcePlannedBytes, 8000000000000LL); }},
      {"source_planned_bytes", "1e300", nullptr},
      {"left_out_count", "null", nullptr},
      {"pending_review_count", "absent", nullptr},
      {"paused", R"("false")", nullptr},
      {"wifi_only", "absent", nullptr},
      {"id", "absent", nullptr},
      {"id", "1", nullptr},
      {"owner_id", "null", nullptr},
      {"destination_path", "absent", nullptr},
  };
  for (const Case& c : cases) {
    // Adds the key and value to each failure message, since all rows share the same few
    // expectation lines.
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    const QJsonObject record = recordWith(c.key, c.value);
    // A null check stands for an expected failure. Calling the empty std::function would throw
    // bad_function_call, so the row has to end here.
    if (!c.check) {
      EXPECT_THROW(PhoneBackup::fromJson(record), JsonFormatError);
      continue;
    }
    // If the reader throws for a row that should succeed, the exception leaves the loop and the
    // rows after it do not run.
    c.check(PhoneBackup::fromJson(record));
  }
}

TEST(PhoneBackupRecord, WritesTheTablesKeysInOrderAndReadsBackTheSame) {
  const PhoneBackup read = PhoneBackup::fromJson(objectOf(kRecord));
  const QByteArray written = read.toJson().toText();
  // Holds only while kRecord has no spaces and its time has milliseconds and a Z, because that is
  // how toJson and toText write. Moving an insert in toJson breaks this line, although the parsed
  // content would be equal.
  EXPECT_EQ(written, QByteArray(kRecord));
  const PhoneBackup again = PhoneBackup::fromJson(objectOf(written));
  // Comparing the structs as well catches a key that is written correctly but lost on the way
  // back.
  EXPECT_EQ(again, read);
  EXPECT_EQ(again.toJson().toText(), written);
}

TEST(PhoneBackupRecord, WritesStateTextsLastRunInUtcAndNulls) {
  // The unknown word is already replaced by idle when read, so the original text cannot come back
  // out in the check below.
  PhoneBackup b = PhoneBackup::fromJson(recordWith("state", R"("camera")"));
  b.targetFolderId.reset();
  // Built directly with an offset, not parsed, so the conversion to UTC is tested on the writing
  // side alone.
  b.lastRunAt = QDateTime(QDate(2025, 1, 2), QTime(8, 34, 5), Qt::OffsetFromUTC, 5 * 3600 + 1800);
  QJsonObject written = objectOf(b.toJson().toText());
  EXPECT_EQ(written.value(QStringLiteral("state")), QJsonValue(QStringLiteral("idle")));
  // Asks for an explicit null. A key left out altogether would look up as undefined, for which
  // isNull() is false, so dropping the key fails too.
  EXPECT_TRUE(written.value(QStringLiteral("target_folder_id")).isNull());
  EXPECT_EQ(written.value(QStringLiteral("last_run_at")), QJsonValue(QStringLiteral("2025-01-02T03:04:05.000Z")));
  b.lastRunAt.reset();
  written = objectOf(b.toJson().toText());
  EXPECT_TRUE(written.value(QStringLiteral("last_run_at")).isNull());
  // Every member goes back to the text it is read from.
  for (int s = 0; s <= static_cast<int>(BackupRowState::paused); ++s) {
    // The cast walks the values from 0 up to paused, so a state declared after paused would not be
    // covered until the loop's end is moved.
    const auto state = static_cast<BackupRowState>(s);
    EXPECT_EQ(backupRowStateFromText(backupRowStateText(state)), state) << s;
  }
  // The round trip above would pass even if both functions agreed on a wrong word, so two exact
  // wire texts are fixed here.
  EXPECT_EQ(backupRowStateText(BackupRowState::waitingForWifi), QStringLiteral("waiting_wifi"));
  EXPECT_EQ(backupRowStateText(BackupRowState::needsForeground), QStringLiteral("needs_foreground"));
}

TEST(PhoneBackupWire, BackupAndLeftOutListsFailWholeOnOneBadElement) {
  // No items key and a null one both mean an empty list, not an error.
  EXPECT_TRUE(backup_wire::backupListFromJson(objectOf("{}")).isEmpty());
  EXPECT_TRUE(backup_wire::backupListFromJson(objectOf(R"({"items":null})")).isEmpty());
  // Both elements carry the same id and both are kept: the reader does not merge duplicates.
  const QByteArray two = QByteArray(R"({"items":[)") + kRecord + "," + kRecord + "]}";
  EXPECT_EQ(backup_wire::backupListFromJson(objectOf(two)).size(), 2);
  // The replacement must match kRecord character for character. If the record's spacing changed,
  // nothing would be replaced and the expected throw would not come.
  QByteArray camera = QByteArray(kRecord).replace(R"("source_kind":"album")", R"("source_kind":"camera")");
  // The good record comes first, which shows that a later bad element also discards what was
  // already read.
  EXPECT_THROW(backup_wire::backupListFromJson(objectOf(QByteArray(R"({"items":[)") + kRecord + "," + camera + "]}")),
               JsonFormatError);
  // Here the element is not an object; the next line covers items being an object instead of a
  // list.
  EXPECT_THROW(backup_wire::backupListFromJson(objectOf(R"({"items":[1]})")), JsonFormatError);
  EXPECT_THROW(backup_wire::backupListFromJson(objectOf(R"({"items":{}})")), JsonFormatError);

  const auto leftOut = backup_wire::leftOutListFromJson(objectOf(
      R"({"items":[{"item_key":"folder:a","name":"a.pdf","size_bytes":3000000000,"recorded_at":"2025-02-03T04:05:06+01:00"}]})"));
  // An ASSERT, since leftOut[0] below would be out of range on an empty list.
  ASSERT_EQ(leftOut.size(), 1);
  EXPECT_EQ(leftOut[0].itemKey, QStringLiteral("folder:a"));
  // 3000000000 is above the signed 32-bit limit of 2147483647, so a size squeezed through an int
  // would show up here.
  EXPECT_EQ(leftOut[0].sizeBytes, 3000000000LL);
  // +01:00 is 3600 seconds; the time keeps its stated offset here just as in a backup record.
  EXPECT_EQ(leftOut[0].recordedAt.offsetFromUtc(), 3600);
  // In turn: no recorded_at, a fractional size, a time that does not parse, and a number where the
  // item key must be text.
  for (const char* bad : {
           R"({"items":[{"item_key":"k","name":"n","size_bytes":1}]})",
           R"({"items":[{"item_key":"k","name":"n","size_bytes":1.5,"recorded_at":"2025-02-03T04:05:06Z"}]})",
           R"({"items":[{"item_key":"k","name":"n","size_bytes":1,"recorded_at":"soon"}]})",
           R"({"items":[{"item_key":1,"name":"n","size_bytes":1,"recorded_at":"2025-02-03T04:05:06Z"}]})",
       })
    EXPECT_THROW(backup_wire::leftOutListFromJson(objectOf(bad)), JsonFormatError) << bad;
}

TEST(PhoneBackupWire, CheckResultsAndDestinationInfo) {
  // An empty answer must equal a default CheckResult, so a new member with a default other than
  // what fromJson yields for {} fails here.
  const CheckResult empty = CheckResult::fromJson(objectOf("{}"));
  EXPECT_EQ(empty, CheckResult());
  EXPECT_FALSE(empty.destinationMissing);
  // Mixes filled lists with a null one, so that null is seen to read as empty beside real data.
  const CheckResult full = CheckResult::fromJson(objectOf(
      R"({"present":["a"],"new":["b","c"],"left_out":null,"deleted":[{"item_key":"d","name":"d.jpg","size_bytes":9}],)"
      R"("destination_missing":true})"));
  EXPECT_EQ(full.present, QStringList{QStringLiteral("a")});
  EXPECT_EQ(full.newKeys, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_TRUE(full.leftOut.isEmpty());
  ASSERT_EQ(full.deleted.size(), 1);
  // The last field stays unset because the NAS's answer does not carry it.
  EXPECT_EQ(full.deleted[0], (ReviewItem{QStringLiteral("d"), QStringLiteral("d.jpg"), 9, std::nullopt}));
  EXPECT_TRUE(full.destinationMissing);
  // Leniency covers absence only. A wrong element type, a text for a list, a deleted item without
  // its size and a text for a flag all throw.
  for (const char* bad : {R"({"present":[1]})", R"({"new":"a"})", R"({"deleted":[{"item_key":"d","name":"n"}]})",
                          R"({"deleted":["d"]})", R"({"destination_missing":"yes"})"})
    EXPECT_THROW(CheckResult::fromJson(objectOf(bad)), JsonFormatError) << bad;

  const char* info =
      R"({"folder_id":"f","path":"/Main/B","can_write":true,"visible_to":["Ann","Bo"],"is_private_area":false})";
  const DestinationInfo read = DestinationInfo::fromJson(objectOf(info));
  EXPECT_EQ(read,
            (DestinationInfo{
                QStringLiteral("f"), QStringLiteral("/Main/B"), true, {QStringLiteral("Ann"), QStringLiteral("Bo")}}));
  // Each removal works on its own parsed copy, so the two throws have separate causes. The first
  // matters because no member would reveal that the flag had been skipped.
  QJsonObject withoutArea = objectOf(info);
  withoutArea.remove(QStringLiteral("is_private_area"));
  EXPECT_THROW(DestinationInfo::fromJson(withoutArea), JsonFormatError);
  QJsonObject withoutVisible = objectOf(info);
  withoutVisible.remove(QStringLiteral("visible_to"));
  EXPECT_THROW(DestinationInfo::fromJson(withoutVisible), JsonFormatError);
}

TEST(PhoneBackupWire, RequestBodiesAreTheExactBytes) {
  // A patch with nothing set is still a valid object, not empty bytes.
  EXPECT_EQ(backup_wire::patchBody({}), QByteArray("{}"));
  EXPECT_EQ(backup_wire::patchBody({.paused = true}), QByteArray(R"({"paused":true})"));
  // The false values must appear: testing the bools instead of the optionals would leave only
  // include_videos in the body.
  EXPECT_EQ(backup_wire::patchBody({.wifiOnly = false, .includeVideos = true, .includeRaw = false, .paused = false}),
            QByteArray(R"({"wifi_only":false,"include_videos":true,"include_raw":false,"paused":false})"));
  // Unset options between the given ones leave no null and do not disturb the order.
  EXPECT_EQ(backup_wire::patchBody({.includeRaw = true, .paused = true}),
            QByteArray(R"({"include_raw":true,"paused":true})"));
  // Empty lists are written out as [], where a patch would leave out what was not given.
  EXPECT_EQ(backup_wire::answerBody({}, {}), QByteArray(R"({"back_up_again":[],"leave_out":[]})"));
  EXPECT_EQ(backup_wire::answerBody({QStringLiteral("a")}, {QStringLiteral("c")}),
            QByteArray(R"({"back_up_again":["a"],"leave_out":["c"]})"));
  EXPECT_EQ(backup_wire::stateBody(QStringLiteral("running")), QByteArray(R"({"state":"running"})"));

  // The size also checks number formatting: it has to come out as plain digits, not as 3e+09.
  CheckItem check{QStringLiteral("folder:f:2025/jan.pdf"), QStringLiteral("ab12"), QStringLiteral("jan.pdf"),
                  3000000000LL};
  RecordItem recorded;
  // Fills just the inherited part through a base reference, so fileId has to be set separately on
  // the next line.
  static_cast<CheckItem&>(recorded) = check;
  recorded.fileId = QStringLiteral("file-9");
  EXPECT_EQ(backup_wire::checkBody({check}),
            QByteArray(R"({"items":[{"item_key":"folder:f:2025/jan.pdf","checksum":"ab12","name":"jan.pdf",)"
                       R"("size_bytes":3000000000}]})"));
  // Expects file_id after the four inherited keys. Its absence would mean that the base toJson had
  // been picked for the record items.
  EXPECT_EQ(backup_wire::recordBody({recorded}),
            QByteArray(R"({"items":[{"item_key":"folder:f:2025/jan.pdf","checksum":"ab12","name":"jan.pdf",)"
                       R"("size_bytes":3000000000,"file_id":"file-9"}]})"));

  BackupDraft draft;
  // The 3 items and 3000 bytes are set so that the expected body below can show they are not sent.
  draft.sources = {{BackupSourceKind::folder, QStringLiteral("fake-folder"), QStringLiteral("Invoices"), 3, 3000}};
  // The destination folder stays unset on purpose and must come out as null, not be left out.
  draft.driveId = QStringLiteral("d-1");
  draft.settings = {true, false, true};
  // The phone name is its own argument because neither the source nor the draft holds one.
  EXPECT_EQ(backup_wire::createBody(draft.sources[0], QStringLiteral("ThinkPad"), draft),
            QByteArray(R"({"source_kind":"folder","source_id":"fake-folder","source_name":"Invoices",)"
                       R"("phone_name":"ThinkPad","drive_id":"d-1","destination_folder_id":null,"wifi_only":true,)"
                       R"("include_videos":false,"include_raw":true})"));
  EXPECT_EQ(backup_wire::privateAreaBody(QStringLiteral("d-1")), QByteArray(R"({"drive_id":"d-1"})"));
}

}  // namespace
}  // namespace lk
