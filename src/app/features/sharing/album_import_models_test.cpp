/*
 * Pins how JSON answers of the album import API turn into models, and how failures and counts turn
 * into user text. The tests call the parsing and copy functions directly with literal JSON or
 * hand-made exceptions, with no server or client involved. Texts are compared word for word, so a
 * changed wording fails here too.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <limits>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "features/sharing/album_import_models.h"

namespace lk {
namespace {

// Text that does not parse, or is not an object, gives an empty object instead of an error, so a
// typo in a literal shows up as missing fields.
QJsonObject obj(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// A job can be tried again only when its state is failed and its reason may pass:
// SOURCE_UNREACHABLE qualifies when failed but not when done, and NO_SPACE does not even when
// failed. Unknown, empty and missing states read as failed, but without a reason they offer no new
// try.
TEST(AlbumImportModelsTest, JobsReadStatesCountsAndWhetherTheyCanBeTriedAgain) {
  struct Case {
    const char* json;
    AlbumImportState state;
    bool canTryAgain;
    const char* failureCopy;
  };
  const Case cases[] = {
      {R"({"id":"a","state":"needs_password"})", AlbumImportState::needsPassword, false, "Saving this album failed."},
      {R"({"id":"a","state":"exploded"})", AlbumImportState::failed, false, "Saving this album failed."},
      {R"({"id":"a","state":""})", AlbumImportState::failed, false, "Saving this album failed."},
      {R"({"id":"a"})", AlbumImportState::failed, false, "Saving this album failed."},
      {R"({"id":"a","state":"failed","failure_reason":"SOURCE_UNREACHABLE"})", AlbumImportState::failed, true,
       "The other Larkspen is not reachable. Try again when it is back."},
      {R"({"id":"a","state":"failed","failure_reason":"BAD_RESPONSE"})", AlbumImportState::failed, true,
       "The other Larkspen sent an answer this Larkspen could not read. Try again later."},
      {R"({"id":"a","state":"failed","failure_reason":"NO_SPACE"})", AlbumImportState::failed, false,
       "Not enough free space on the chosen drive."},
      {R"({"id":"a","state":"done","failure_reason":"SOURCE_UNREACHABLE"})", AlbumImportState::done, false,
       "The other Larkspen is not reachable. Try again when it is back."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const AlbumImport job = AlbumImport::fromJson(obj(c.json));
    EXPECT_EQ(job.state, c.state);
    EXPECT_EQ(job.canTryAgain(), c.canTryAgain);
    // The copy depends on the reason alone, not on the state, which is why the done job still gets
    // the text for SOURCE_UNREACHABLE.
    EXPECT_EQ(albumImportFailureCopy(job.failureReason), QString::fromUtf8(c.failureCopy));
  }
  // 12.0 reads as 12 and 3.9 is cut to 3, not rounded to 4. The fractional bytes_total has no
  // field in AlbumImport and must not make the job fail.
  const AlbumImport counted =
      AlbumImport::fromJson(obj(R"({"id":"a","files_total":12.0,"files_done":3.9,"bytes_total":1.5})"));
  EXPECT_EQ(counted.filesTotal, 12);
  EXPECT_EQ(counted.filesDone, 3);
}

TEST(AlbumImportModelsTest, AnswersOfTheWrongShapeFail) {
  // Each answer breaks one rule: no id, a count given as text, a numeric created_at, a byte count
  // given as text. The last two are type-checked although AlbumImport does not keep them.
  for (const char* bad : {R"({"state":"done"})", R"({"id":"a","files_total":"12"})", R"({"id":"a","created_at":1})",
                          R"({"id":"a","bytes_done":"1"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AlbumImport::fromJson(obj(bad)), JsonFormatError);
  }
  EXPECT_THROW(albumImportsFromJson(obj(R"({})")), JsonFormatError);
  // A null list is an error and is not read as an empty one.
  EXPECT_THROW(albumImportsFromJson(obj(R"({"items":null})")), JsonFormatError);
  // The jobs keep the order of the answer: "b" comes first, so index 1 is "a".
  EXPECT_EQ(albumImportsFromJson(obj(R"({"items":[{"id":"b"},{"id":"a"}]})")).at(1).id, QStringLiteral("a"));
  EXPECT_THROW(AlbumLinkPreview::fromJson(obj(R"({"requires_password":"no"})")), JsonFormatError);
  // A missing flag reads as false, while the flag of the wrong type above throws.
  const AlbumLinkPreview preview = AlbumLinkPreview::fromJson(obj(R"({"source_host":"h"})"));
  EXPECT_FALSE(preview.albumName);
  EXPECT_FALSE(preview.requiresPassword);
}

TEST(AlbumImportModelsTest, ErrorCopyByKindAndCode) {
  EXPECT_EQ(albumImportErrorCopy(AlbumImportException(QStringLiteral("UNSUPPORTED"))),
            QStringLiteral("This Larkspen needs an update to save albums."));
  EXPECT_EQ(albumImportErrorCopy(AlbumImportException(QStringLiteral("STORAGE_FULL"))),
            QStringLiteral("Could not save this album. Try again."));
  EXPECT_EQ(albumImportErrorCopy(AlbumImportException(QStringLiteral("GONE_LINK"))),
            QStringLiteral("The link no longer works."));
  EXPECT_EQ(albumImportErrorCopy(ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("x"))),
            QStringLiteral("Your Larkspen could not be reached. Try again."));
  // An exception that is not from the API at all gets the same text as a network failure.
  EXPECT_EQ(albumImportErrorCopy(std::make_exception_ptr(std::runtime_error("?"))),
            QStringLiteral("Your Larkspen could not be reached. Try again."));
}

// The sign must not count as a digit, or -999 would become "-,999". The smallest qint64 has no
// positive counterpart, so formatting by negating the number first would overflow.
TEST(AlbumImportModelsTest, FormatCountGroupsThousands) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-1500, "-1,500"},
      {-999, "-999"},
      {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(formatCount(n), QString::fromLatin1(text)) << n;
}

}  // namespace
}  // namespace lk
