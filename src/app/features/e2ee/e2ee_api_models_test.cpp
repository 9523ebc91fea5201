/*
 * Pins down how strictly the encryption models read JSON and which sentence each error code gives.
 * Most tests are tables of inputs; outcome() reduces what a reader throws to a short word, so
 * success and the two kinds of format error can be compared in one column. The distinction matters
 * because bytes that are not UTF-8 must fail as E2eeFormatException and any other defect as
 * JsonFormatError.
 */
#include "features/e2ee/e2ee_api_models.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/e2ee/e2ee_exceptions.h"

namespace lk {
namespace {

// Text that does not parse gives an empty object here, so a typo in a test's JSON would look like
// missing keys.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// "ok", "type" (JsonFormatError), "format" (E2eeFormatException) or "other".
template <typename F>
QString outcome(F&& read) {
  try {
    read();
  } catch (const JsonFormatError&) {
    return QStringLiteral("type");
  } catch (const E2eeFormatException&) {
    return QStringLiteral("format");
  } catch (...) {
    return QStringLiteral("other");
  }
  return QStringLiteral("ok");
}

// The two keys have the same length and differ only in their fill byte, so taking the wrong one
// shows up in the comparison and not as a size error.
const QByteArray kFolderKey(61, 'F');
const QByteArray kFileKey(61, 'f');

TEST(E2eeApiModels, RecoveryStatusReadsEnabledAndTheTimesStrictly) {
  const RecoveryStatus on =
      RecoveryStatus::fromJson(object(R"({"enabled":true,"created_at":"2026-12-01T10:00:00Z","last_used_at":null})"));
  EXPECT_TRUE(on.enabled);
  ASSERT_TRUE(on.createdAt);
  // Compared in UTC, so the result does not depend on the time zone of the machine.
  EXPECT_EQ(on.createdAt->toUTC(), QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
  EXPECT_EQ(on.lastUsedAt, std::nullopt);
  // A time that is not text, here 7, counts as absent. A text that is no time, such as "yesterday"
  // in the table below, is an error.
  EXPECT_EQ(RecoveryStatus::fromJson(object(R"({"enabled":false,"created_at":7})")).createdAt, std::nullopt);

  struct Case {
    const char* json;
    const char* expected;
  };
  // "enabled" has no default: missing, null and a text all fail, and only a real boolean passes.
  const Case cases[] = {
      {R"({"enabled":false})", "ok"},
      {R"({})", "type"},
      {R"({"enabled":"yes"})", "type"},
      {R"({"enabled":null})", "type"},
      {R"({"enabled":true,"last_used_at":"yesterday"})", "type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome([&] { RecoveryStatus::fromJson(object(c.json)); }), QLatin1String(c.expected)) << c.json;
}

TEST(E2eeApiModels, RecoveryReleaseNeedsThreeStandardBase64Texts) {
  const RecoveryRelease release = RecoveryRelease::fromJson(
      object(R"({"escrow_id":"AAECAwQFBgcICQoLDA0ODw==","rk_nas":"cms=","wrapped_master_key":"d21r"})"));
  // Sixteen bytes counting up from 0, so a shifted or shortened decode would be noticed.
  EXPECT_EQ(release.escrowId, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(release.rkNas, QByteArrayLiteral("rk"));
  EXPECT_EQ(release.wrappedMasterKey, QByteArrayLiteral("wmk"));
  // In order: a missing key, a number, missing padding, the URL-safe alphabet, padding alone, and
  // stray bits. In the last, "s" is 44 and "t" is 45 in base64; they differ only in a bit that two
  // bytes of output leave unused, so a lenient decoder would read "rk" from both "cms=" and
  // "cmt=".
  const char* bad[] = {
      R"({"rk_nas":"cms=","wrapped_master_key":"d21r"})",
      R"({"escrow_id":1,"rk_nas":"cms=","wrapped_master_key":"d21r"})",
      R"({"escrow_id":"cms","rk_nas":"cms=","wrapped_master_key":"d21r"})",
      R"({"escrow_id":"cm-_","rk_nas":"cms=","wrapped_master_key":"d21r"})",
      R"({"escrow_id":"====","rk_nas":"cms=","wrapped_master_key":"d21r"})",
      // Stray bits in the last character: not the one text of "rk".
      R"({"escrow_id":"AA==","rk_nas":"cmt=","wrapped_master_key":"d21r"})",
  };
  for (const char* json : bad)
    EXPECT_EQ(outcome([&] { RecoveryRelease::fromJson(object(json)); }), QLatin1String("type")) << json;
}

TEST(E2eeApiModels, FolderKeyMetaWritesItsTwoKeysInOrder) {
  const FolderKeyMeta meta{QByteArrayLiteral("wfk"), QStringLiteral("c2VhbGVk")};
  // Compared as text, because a comparison of parsed objects would not notice a changed order.
  // "wfk" is encoded to "d2Zr", while the sealed name goes out unchanged.
  EXPECT_EQ(meta.toJson().toText(), QByteArrayLiteral(R"({"wrapped_folder_key":"d2Zr","sealed_name":"c2VhbGVk"})"));
}

TEST(E2eeApiModels, MetadataGivesTheFolderKeyFirstAndFailsAsFormatOrTypeErrors) {
  const QByteArray folder = kFolderKey.toBase64();
  const QByteArray file = kFileKey.toBase64();
  struct Case {
    const char* label;
    QByteArray meta;
    const char* expected;
    QByteArray key;
  };
  // The folder key wins when both are there, and null counts as absent. A folder key of the wrong
  // type fails even though a good file key stands beside it. The bytes ff and fe occur in no UTF-8
  // text, so that case must fail in the encoding check, before the JSON is parsed.
  const Case cases[] = {
      {"both keys",
       R"({"wrapped_folder_key":")" + folder + R"(","wrapped_file_key":")" + file + R"(","sealed_name":"s"})", "ok",
       kFolderKey},
      {"null folder key", R"({"wrapped_folder_key":null,"wrapped_file_key":")" + file + R"(","sealed_name":"s"})", "ok",
       kFileKey},
      {"file only", R"({"wrapped_file_key":")" + file + R"(","sealed_name":"s"})", "ok", kFileKey},
      {"no sealed_name", R"({"wrapped_file_key":")" + file + R"("})", "type", {}},
      {"sealed_name not text", R"({"wrapped_file_key":")" + file + R"(","sealed_name":3})", "type", {}},
      {"no wrapped key", R"({"sealed_name":"s"})", "type", {}},
      {"folder key a number",
       R"({"wrapped_folder_key":5,"wrapped_file_key":")" + file + R"(","sealed_name":"s"})",
       "type",
       {}},
      {"bad base64", R"({"wrapped_file_key":"not base64!","sealed_name":"s"})", "type", {}},
      {"not JSON", "sealed_name", "type", {}},
      {"a JSON list", "[1]", "type", {}},
      {"empty", "", "type", {}},
      {"not UTF-8", "{\"sealed_name\":\"\xff\xfe\",\"wrapped_file_key\":\"" + file + "\"}", "format", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome([&] { decodeE2eeMeta(c.meta); }), QLatin1String(c.expected));
    // Failing cases have no result to compare, so the metadata is decoded a second time only where
    // it succeeds.
    if (QLatin1String(c.expected) == QLatin1String("ok")) {
      const E2eeMeta meta = decodeE2eeMeta(c.meta);
      EXPECT_EQ(meta.wrappedKey, c.key);
      EXPECT_EQ(meta.sealedName, QStringLiteral("s"));
    }
  }
}

TEST(E2eeApiModels, ErrorMessagesFollowTheCodes) {
  // Every exception gets the same message, so "NAS says no" in a result proves that the code was
  // not translated.
  const auto api = [](const char* code) {
    return std::make_exception_ptr(ApiException(QString::fromLatin1(code), QStringLiteral("NAS says no")));
  };
  struct Case {
    std::exception_ptr error;
    const char* text;
  };
  // The last two codes have no sentence of their own; "VALIDATION_BAD_FIELDS" is one letter longer
  // than a known code and checks that prefixes do not match. The remaining entries are not
  // ApiExceptions, or are null, and must give the general text.
  const Case cases[] = {
      {api("VALIDATION_MISSING_FIELD"), "That request was malformed. Please try again."},
      {api("VALIDATION_BAD_FIELD"), "That request was malformed. Please try again."},
      {api("VALIDATION_BAD_JSON"), "That request was malformed. Please try again."},
      {api("PERMISSION_DENIED"), "You do not have permission to do that."},
      {api("AUTH_INVALID_TOKEN"), "Your session expired. Please sign in again."},
      {api("NOT_FOUND_E2EE_KEYS"), "Encryption has not been set up yet."},
      {api("NOT_FOUND_E2EE_RECOVERY"), "Phone recovery is not turned on for this NAS."},
      {api("AUTH_REAUTH_STALE"), "Your phone confirmation expired. Please confirm your phone again."},
      {api("RATE_LIMIT_E2EE_RECOVERY"), "Too many recovery attempts. Please wait a while and try again."},
      {api("PERMISSION_E2EE_ANCESTOR_SHARED"), "NAS says no"},
      {api("VALIDATION_BAD_FIELDS"), "NAS says no"},
      // A failure of the client that never became an ApiException.
      {std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, HttpRequest::get(QStringLiteral("/x")),
                                           QStringLiteral("Connection refused"))),
       "Something went wrong. Check your connection and try again."},
      {std::make_exception_ptr(JsonFormatError(QStringLiteral("bad"))),
       "Something went wrong. Check your connection and try again."},
      {nullptr, "Something went wrong. Check your connection and try again."},
  };
  for (const Case& c : cases) EXPECT_EQ(e2eeErrorMessage(c.error), QString::fromUtf8(c.text));
}

}  // namespace
}  // namespace lk
