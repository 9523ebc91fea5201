/*
 * Checks the text, icon and hide time of connection notices, the sorting of files into kinds, who
 * may ask for a thumbnail, the request paths built from an id, a file row's second line and the
 * desktop width. The larger tests walk a table of rows in one loop, and small builders turn a
 * row's literals into the state or entry under test. EXPECT macros carry on after a failure and
 * the loops add the row's text or input to the message, so one run names each row that broke.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/theme/components/layout_rules.h"
#include "core/theme/connection_notice.h"
#include "core/http/http_request.h"
#include "core/theme/file_kinds.h"
#include "support/hostile_ids.h"

namespace lk {
namespace {

// The host ending that marks a quick tunnel: calm-lake.trycloudflare.com gets the fixed text,
// while nas.example.com is shown by its host.
const QString kSuffix = QStringLiteral(".trycloudflare.com");

// Both flags default to false, so a row that leaves them out describes a settled connection whose
// direct route did not fail.
NasConnectionState stateOf(ConnTransport transport, const char* url, bool directFailed = false,
                           bool verifying = false) {
  NasConnectionState s;
  s.transport = transport;
  s.baseUrl = QString::fromLatin1(url);
  s.directFailed = directFailed;
  s.verifying = verifying;
  return s;
}

// Verifying wins over the transport and over a failed direct connection. A custom domain shows its
// host without port or path, or the raw text when that is no URL. On Cloudflare the failed direct
// connection is told before the host is looked at. LAN, origin, settled direct and offline
// connections give no notice.
TEST(ConnectionNoticeTest, ChosenInOrder) {
  const struct {
    NasConnectionState state;
    const char* text;
    std::optional<qint64> hideAfter;
  } cases[] = {
      {stateOf(ConnTransport::p2pDirect, "http://127.0.0.1:9", false, true), "Reconnecting\u2026", std::nullopt},
      {stateOf(ConnTransport::cloudflare, "https://nas.example.com", true, true), "Reconnecting\u2026", std::nullopt},
      {stateOf(ConnTransport::customDomain, "https://files.example.org:8443/base"), "Connected via files.example.org",
       std::nullopt},
      {stateOf(ConnTransport::customDomain, "not a url"), "Connected via not a url", std::nullopt},
      {stateOf(ConnTransport::cloudflare, "https://nas.example.com", true),
       "Direct connection failed \u2014 traffic is encrypted to Cloudflare, not end-to-end", 5000},
      {stateOf(ConnTransport::cloudflare, "https://nas.example.com"), "Connected via Cloudflare \u00b7 nas.example.com",
       3000},
      {stateOf(ConnTransport::cloudflare, "https://calm-lake.trycloudflare.com"),
       "Connected via Cloudflare Quick Tunnel", 3000},
      {stateOf(ConnTransport::cloudflare, ""), "Connected via Cloudflare Quick Tunnel", 3000},
      {stateOf(ConnTransport::lan, "http://192.168.1.2:7070"), "", std::nullopt},
      {stateOf(ConnTransport::origin, "https://app.example.com"), "", std::nullopt},
      {stateOf(ConnTransport::p2pDirect, "http://127.0.0.1:9"), "", std::nullopt},
      {stateOf(ConnTransport::offline, ""), "", std::nullopt},
  };
  for (const auto& c : cases) {
    const ConnectionNotice notice = connectionNoticeFor(c.state, kSuffix);
    // The expected texts hold an ellipsis, a dash and a middle dot, which take several bytes each
    // in UTF-8; read as Latin-1 they would never match.
    EXPECT_EQ(notice.text, QString::fromUtf8(c.text)) << c.state.baseUrl.toStdString();
    // nullopt stands for a notice without a hide time, which is not the same as 0.
    EXPECT_EQ(notice.hideAfterMs, c.hideAfter) << c.text;
    // An icon comes with a text and only with one, so an empty notice leaves nothing to draw.
    EXPECT_EQ(notice.icon.isEmpty(), notice.text.isEmpty()) << c.text;
  }
}

TEST(ConnectionNoticeTest, CloudflareNoticeOfUnparsableUrlIsTheQuickTunnelText) {
  EXPECT_EQ(cloudflareNotice(QStringLiteral("::nope::"), kSuffix),
            QStringLiteral("Connected via Cloudflare Quick Tunnel"));
  // Each string ends with the empty one, so a bare suffix comparison would take this host for a
  // quick tunnel; without a suffix the host must still be named.
  EXPECT_EQ(cloudflareNotice(QStringLiteral("https://a.b.c"), QString()),
            QStringLiteral("Connected via Cloudflare \u00b7 a.b.c"));
}

// Text that does not parse gives an empty object, not an error, so a typo in a row shows up only
// as a failed expectation.
FileEntry entry(const char* json) { return FileEntry::fromJson(QJsonDocument::fromJson(QByteArray(json)).object()); }

// The rows set rules against each other: a folder stays a folder despite a PDF type and name, an
// unhelpful octet-stream type leaves the choice to the extension, and letter case counts in
// neither. Only the last extension is used, so archive.tar.gz is judged by gz.
TEST(FileKindTest, FirstMatchingRuleDecides) {
  const struct {
    bool folder;
    const char* mime;
    const char* name;
    FileKind kind;
    const char* glyph;
  } cases[] = {
      {true, "application/pdf", "x.pdf", FileKind::folder, "folder"},
      {false, "", "report.PDF", FileKind::pdf, "picture_as_pdf"},
      {false, "APPLICATION/PDF", "noext", FileKind::pdf, "picture_as_pdf"},
      {false, "image/heic", "IMG.HEIC", FileKind::image, "image"},
      {false, "", "a.WebP", FileKind::image, "image"},
      {false, "application/octet-stream", "clip.mp4", FileKind::video, "play_circle_fill"},
      {false, "video/quicktime", "clip.mov", FileKind::video, "play_circle_fill"},
      {false, "", "song.ogg", FileKind::audio, "audiotrack"},
      {false, "text/plain", "notes", FileKind::code, "code"},
      {false, "", "json", FileKind::code, "code"},  // no dot: the name is its extension
      {false, "", "archive.tar.gz", FileKind::other, "insert_drive_file"},
      {false, "", "", FileKind::other, "insert_drive_file"},
  };
  for (const auto& c : cases) {
    const FileKind kind = fileKindOf(c.folder ? EntryType::folder : EntryType::file, QString::fromLatin1(c.mime),
                                     QString::fromLatin1(c.name));
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(fileKindGlyph(kind), QString::fromLatin1(c.glyph)) << c.name;
  }
  // name() gives lower-case #rrggbb without the alpha, so these two lines do not check opacity.
  EXPECT_EQ(fileKindColor(FileKind::folder).name(), QStringLiteral("#d97706"));
  EXPECT_EQ(fileKindColor(FileKind::other).name(), QStringLiteral("#64748b"));
}

// The two answers are independent. An encrypted a.jpg is still an image but gets no thumbnail, and
// a video by MIME type gets one without being an image. An extension is enough for a.jpg but not
// for clip.mp4, whose octet-stream type rules it out.
TEST(FileKindTest, WhoMayAskForAThumbnail) {
  const struct {
    const char* json;
    bool image;
    bool thumbnail;
  } cases[] = {
      {R"({"id":"a","name":"a.jpg","checksum":"c"})", true, true},
      {R"({"id":"a","name":"a.jpg"})", true, false},                // not indexed yet
      {R"({"id":"a","name":"a.jpg","checksum":""})", true, false},  // empty checksum
      {R"({"id":"a","name":"a.jpg","checksum":"c","storage_kind":"e2ee"})", true, false},
      {R"({"id":"a","name":"IMG.heic","mime_type":"image/heic","checksum":"c"})", true, true},
      {R"({"id":"a","name":"clip.mp4","mime_type":"application/octet-stream","checksum":"c"})", false, false},
      {R"({"id":"a","name":"clip.mov","mime_type":"Video/QuickTime","checksum":"c"})", false, true},
      {R"({"id":"a","name":"pics.jpg","is_dir":true,"checksum":"c"})", false, false},
  };
  for (const auto& c : cases) {
    const FileEntry e = entry(c.json);
    EXPECT_EQ(fileEntryIsImage(e), c.image) << c.json;
    EXPECT_EQ(fileEntryUsesThumbnailApi(e), c.thumbnail) << c.json;
  }
}

// Every id from a NAS goes through the one segment encoder: it stays in its segment,
// and an id that is a path step gives no path at all.
TEST(FileKindTest, PathsKeepTheIdInItsSegment) {
  EXPECT_EQ(fileThumbnailPath(QStringLiteral("f1"), 200), QStringLiteral("/api/v1/files/f1/thumbnail?size=200"));
  EXPECT_EQ(fileContentPath(QStringLiteral("f1")), QStringLiteral("/api/v1/files/f1/content"));
  // Each row pairs a raw id with its encoded segment; an empty segment means the id must give no
  // path.
  for (const test::HostileId& c : test::kHostileIds) {
    const QString id = QString::fromUtf8(c.id);
    const QString segment = QString::fromUtf8(c.segment);
    EXPECT_EQ(fileContentPath(id), segment.isEmpty() ? QString() : "/api/v1/files/" + segment + "/content") << c.id;
    EXPECT_EQ(fileThumbnailPath(id, 400),
              segment.isEmpty() ? QString() : "/api/v1/files/" + segment + "/thumbnail?size=400")
        << c.id;
    // Ties the result to isPathSegment() as well, so the table and that check cannot drift apart
    // unnoticed.
    EXPECT_EQ(fileContentPath(id).isEmpty(), !isPathSegment(id)) << c.id;
  }
}

// 1536 / 1024 gives 1.5 KB, and the folder's size of 9 must not appear. At 23:30 UTC a change to
// local time would turn the date into 2024-03-08 one hour further east, so the expected text holds
// the UTC day.
TEST(FileKindTest, SubtitleOfFilesAndFolders) {
  EXPECT_EQ(fileSubtitle(entry(R"({"id":"a","size_bytes":1536,"updated_at":"2024-03-07T23:30:00Z"})")),
            QStringLiteral("1.5 KB \u00b7 2024-03-07"));
  EXPECT_EQ(fileSubtitle(entry(R"({"id":"a","is_dir":true,"size_bytes":9,"updated_at":"2024-03-07T23:30:00Z"})")),
            QStringLiteral("2024-03-07"));
}

// The limit belongs to the desktop side: 1024 is in, 1023 is out.
TEST(LayoutRulesTest, DesktopFromTenTwentyFour) {
  EXPECT_TRUE(LayoutRules::isDesktop(1024));
  EXPECT_FALSE(LayoutRules::isDesktop(1023));
}

}  // namespace
}  // namespace lk
