/*
 * Checks how an entry's name, stored MIME type and folder flag decide its open kind, desktop type
 * and external type. One table-driven test sends sample entries through the three entry functions,
 * the next compares the built-in rows with the extension tables and the desktop whitelist, and the
 * last checks the registered rows against the built-in ones. The tests share no state and can run
 * in any order.
 */
#include "features/open/open_target.h"

#include <gtest/gtest.h>

#include <optional>

namespace lk {
namespace {

// A missing mime stays nullopt, which is not the same input as the empty string the last case
// passes.
FileEntry entry(const char* name, std::optional<QString> mime = std::nullopt, bool folder = false) {
  FileEntry e;
  e.id = QStringLiteral("f1");
  e.name = QString::fromUtf8(name);
  e.mimeType = std::move(mime);
  e.type = folder ? EntryType::folder : EntryType::file;
  return e;
}

// The rows pin down who wins when name and stored type disagree. voice.mp4 stored as audio/mp4 is
// audio although its extension alone gives video, while report.pdf stored as
// application/octet-stream goes by its extension.
TEST(OpenTarget, KindAndMimesOfEntries) {
  const struct {
    FileEntry entry;
    OpenKind kind;
    // Having a kind does not imply a desktop type: images have none, and neither has song.ogg
    // stored as video/ogg, a type absent from the whitelist below.
    std::optional<QString> desktopMime;
    QString externalMime;
  } cases[] = {
      {entry("Holiday.JPG"), OpenKind::image, std::nullopt, "image/*"},
      {entry("clip.mp4", std::nullopt, true), OpenKind::none, std::nullopt, "*/*"},
      {entry("trailing."), OpenKind::none, std::nullopt, "*/*"},
      {entry("README"), OpenKind::none, std::nullopt, "*/*"},
      {entry(".mp4"), OpenKind::video, "video/mp4", "video/*"},
      {entry("backup.tar.gz"), OpenKind::none, std::nullopt, "*/*"},
      {entry("pic.bin", "Image/PNG"), OpenKind::image, std::nullopt, "Image/PNG"},
      {entry("Movie.MKV", "video/x-matroska"), OpenKind::video, "video/x-matroska", "video/x-matroska"},
      {entry("voice.mp4", "audio/mp4"), OpenKind::audio, std::nullopt, "audio/mp4"},
      {entry("song.ogg", "video/ogg"), OpenKind::video, std::nullopt, "video/ogg"},
      {entry("report.pdf", "application/octet-stream"), OpenKind::pdf, "application/pdf", "application/pdf"},
      {entry("scan.bin", "APPLICATION/PDF"), OpenKind::pdf, std::nullopt, "APPLICATION/PDF"},
      {entry("notes.txt"), OpenKind::none, std::nullopt, "*/*"},
      {entry("notes.txt", "text/plain"), OpenKind::none, std::nullopt, "text/plain"},
      {entry("old.wmv"), OpenKind::video, "video/x-ms-wmv", "video/*"},
      {entry("tape.MPEG"), OpenKind::video, "video/mpeg", "video/*"},
      {entry("track.flac"), OpenKind::audio, "audio/flac", "audio/*"},
      // An empty stored type is no type: the extension decides.
      {entry("track.wma", ""), OpenKind::audio, "audio/x-ms-wma", "audio/*"},
  };
  for (const auto& c : cases) {
    // The loop reports the same source lines for each row, so the trace is what tells which entry
    // failed.
    SCOPED_TRACE(c.entry.name.toStdString() + " " + c.entry.mimeTypeText().toStdString());
    EXPECT_EQ(openKindFor(c.entry), c.kind);
    EXPECT_EQ(desktopMimeFor(c.entry), c.desktopMime);
    EXPECT_EQ(externalMimeFor(c.entry), c.externalMime);
  }
}

TEST(OpenTarget, TablesHoldTheirRows) {
  const QStringList builtIn = [] {
    QStringList out;
    for (const OpenTypeRow& row : builtInOpenTypes()) out.append(row.extension);
    return out;
  }();
  EXPECT_EQ(builtIn, QString("avif bmp gif heic heif jpeg jpg png webp mp4 m4v mov mkv webm avi aac flac m4a mp3 ogg "
                             "opus wav wma pdf")
                         .split(' '));
  EXPECT_EQ(builtInOpenTypes().at(6), (OpenTypeRow{"jpg", {OpenKind::image, "image/jpeg"}}));
  EXPECT_EQ(builtInOpenTypes().last(), (OpenTypeRow{"pdf", {OpenKind::pdf, "application/pdf"}}));
  // The extension table is wider than the built-in list: these three open as video without a row
  // there.
  for (const char* ext : {"mpg", "mpeg", "wmv"}) {
    EXPECT_FALSE(builtIn.contains(ext)) << ext;
    EXPECT_EQ(openKindForExtension(ext), OpenKind::video) << ext;
  }

  // Every built-in row agrees with the two extension tables.
  for (const OpenTypeRow& row : builtInOpenTypes()) {
    EXPECT_EQ(openKindForExtension(row.extension), row.type.kind) << row.extension.toStdString();
    // Image rows carry a MIME type but have no desktop type, as the next loop checks, so comparing
    // them here would fail.
    if (row.type.kind != OpenKind::image) {
      EXPECT_EQ(desktopMimeForExtension(row.extension), row.type.mime) << row.extension.toStdString();
    }
  }
  for (const char* image : {"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif", "avif"})
    EXPECT_EQ(desktopMimeForExtension(image), std::nullopt) << image;
  EXPECT_EQ(openKindForExtension("tif"), std::nullopt);
  EXPECT_EQ(openKindForExtension("JPG"), std::nullopt) << "keys are lower case";

  const QSet<QString> whitelist{
      "video/mp4",  "video/x-matroska", "video/quicktime", "video/x-msvideo", "video/webm",     "video/x-m4v",
      "video/mpeg", "video/x-ms-wmv",   "audio/mpeg",      "audio/flac",      "audio/wav",      "audio/mp4",
      "audio/aac",  "audio/ogg",        "audio/opus",      "audio/x-ms-wma",  "application/pdf"};
  EXPECT_EQ(desktopOpenableMimes(), whitelist);
  EXPECT_EQ(desktopOpenableMimes().size(), 17);
}

TEST(OpenTarget, RegisteredTypesAreAFreshCopyWithoutPdf) {
  QList<OpenTypeRow> registered = registeredOpenTypesFor();
  ASSERT_EQ(registered.size(), 23);
  QList<OpenTypeRow> expected = builtInOpenTypes();
  // The pdf row is the last of the 24, so dropping it leaves the 23 expected rows in their order.
  expected.removeLast();
  EXPECT_EQ(registered, expected);
  for (const OpenTypeRow& row : registered) EXPECT_NE(row.extension, "pdf");

  // Changes to the returned list must not reach the next call or the built-in table.
  registered.clear();
  registered.append({"pdf", {OpenKind::pdf, "application/pdf"}});
  EXPECT_EQ(registeredOpenTypesFor(), expected);
  EXPECT_EQ(builtInOpenTypes().size(), 24);
}

}  // namespace
}  // namespace lk
