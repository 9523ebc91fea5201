// The shared file viewer's text and PDF pages against the fake NAS's public share
// routes, on virtual time: the ranged text read and its bound, the PDF copy's name,
// folder and link handling, and the error pages with "Try again".

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/channels/phone_pdf_api.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/share_viewer_routes.h"
#include "fakes/sharing_routes.h"
#include "features/pdf/pdf_document_controller.h"
#include "features/sharing/file_viewer/share_file_viewer_model.h"
#include "features/sharing/file_viewer/share_pdf_file.h"
#include "features/sharing/file_viewer/share_text_fetch.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

class ShareFileViewerTest : public ::testing::Test {
protected:
  ShareFileViewerTest() { fk::installPublicShareRoutes(nas_); }
  // The client is closed before the event loop is drained, so whatever the close sets off still
  // runs while the fixture's members exist.
  ~ShareFileViewerTest() override {
    client_->close();
    test::drainEvents();
  }

  // Registers one public share and answers its content address. The file's id and name come from
  // the token, so "text-0" gives "text-0-file" and "text-0.txt", also when `viewable` is "pdf".
  // Tests use different tokens so that request counts and faults, which go by path, stay apart.
  QString share(const std::string& token, std::string content, std::string viewable = "text") {
    fk::FakePublicShare link;
    link.ownerId = "owner";
    link.fileId = token + "-file";
    link.fileName = token + ".txt";
    link.token = token;
    link.file.id = link.fileId;
    link.file.name = link.fileName;
    link.file.content = std::move(content);
    link.file.viewable = std::move(viewable);
    fk::addPublicShare(nas_, std::move(link));
    return contentUrl(token);
  }
  QString contentUrl(const std::string& token, const char* tail = "/content") const {
    return QString::fromStdString(nas_.baseUrl() + "/api/v1/shares/" + token + tail);
  }
  // Runs the coroutine to its end on the fixture's virtual timers and answers its result; a
  // failure comes out here as an exception.
  QString fetch(const QString& url) { return test::runTaskVirtual(fetchShareText(client_, url), *timers_); }

  fk::FakeNas nas_;
  // Declared before client_ because client_'s initializer dereferences it, and members are
  // initialized in the order of their declaration.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<HttpClient> client_ = HttpClient::create(HttpClientOptions{}, *timers_);
};

TEST_F(ShareFileViewerTest, TextIsReadThroughARangeOfTheFirstMebibyte) {
  // Three times the bound, so the answer has to be cut for the length check to hold.
  const std::string big(3 * 1024 * 1024, 'x');
  // "é" is two bytes: the bound cuts the last one in half.
  const std::string cut = std::string(1024 * 1024 - 1, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    std::string content;
    // Counted in UTF-16 units after decoding, not in bytes. In the cut case the first 1048576
    // bytes are 1048575 times "a" and the first half of "é"; the half becomes one replacement
    // mark, so the text again has 1048576 units.
    qsizetype length;
    QString last;
  } cases[] = {
      {"short", "hello\nworld", 11, "d"},
      {"three MiB", big, 1024 * 1024, "x"},
      {"cut character", cut, 1024 * 1024, QString(QChar::ReplacementCharacter)},
      {"empty", "", 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = "text-" + std::to_string(n++);
    const QString text = fetch(share(token, c.content));
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text.right(1), c.last);
    const auto requests = nas_.server().requests();
    // Stops the test here if nothing was recorded, because back() on an empty list is undefined.
    ASSERT_FALSE(requests.empty());
    // Both ends of a byte range are inclusive, so 0-1048575 asks for exactly 1048576 bytes.
    EXPECT_EQ(requests.back().header("Range"), "bytes=0-1048575");
    EXPECT_FALSE(requests.back().hasHeader("Authorization"));
    EXPECT_FALSE(requests.back().hasHeader("Cookie"));
  }
}

TEST_F(ShareFileViewerTest, TextDecodingNeverFails) {
  // "a\xFF" and "b" are separate literals because a hex escape takes in all hex digits that
  // follow, and "b" is one. The nul case gives its length, 6, since a plain C string would end at
  // the zero byte. The cut cases hold two of three and three of four bytes of a character, and
  // both expect a single mark.
  const struct {
    QByteArray bytes;
    QString text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", QStringLiteral("café")},
      {"a\xFF"
       "b",
       QStringLiteral("a\uFFFDb")},
      {"cut \xE2\x82", QStringLiteral("cut \uFFFD")},
      {"end \xE2\x82\xAC", QStringLiteral("end \u20AC")},
      {"smile \xF0\x9F\x98", QStringLiteral("smile \uFFFD")},
      {QByteArray("nul\0in", 6), QString::fromUtf8("nul\0in", 6)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeShareText(c.bytes), c.text) << c.bytes.toHex().toStdString();
}

TEST_F(ShareFileViewerTest, AServerIgnoringTheRangeIsReadOnlyToTheBoundAndCut) {
  // This route answers with all 64 MiB whatever the Range says, so the bound has to be kept by the
  // reading side.
  const auto log = fk::installWholeContentRoute(nas_, 64LL * 1024 * 1024);
  const QString text = fetch(contentUrl("any", "/content-whole"));
  EXPECT_EQ(text.size(), 1024 * 1024);
  // The text is ready before the server notices that the transfer was dropped. Waiting for
  // `finished` makes sure the log is complete when the checks below read it.
  ASSERT_TRUE(test::waitUntil([&] { return log->finished.load(); }, 20000));
  EXPECT_TRUE(log->cutByClient);
  // Compared with the whole size and not with the bound, because bytes already under way when the
  // client stops also count as sent.
  EXPECT_LT(log->bytesSent.load(), 64LL * 1024 * 1024);
}

TEST_F(ShareFileViewerTest, TextFailuresShowTheViewerErrorAndTryAgainFetchesAgain) {
  const QString url = share("text-500", "after the failure");
  // The fault covers one request: the first fetch gets the 500 and the retry reaches the share's
  // real content.
  nas_.server().setFault("GET", "/api/v1/shares/text-500/content", fk::Fault{.status = 500, .times = 1});
  ShareFileViewerModel model(QStringLiteral("text"), url, ShareFileViewerDeps{timers_, nullptr, {}});
  model.start();
  ASSERT_TRUE(test::waitUntil([&] { return model.body() == QLatin1String("error"); }));
  EXPECT_FALSE(model.errorTitle().isEmpty());
  model.retry();
  // Read before the event loop turns again, so this shows that retry() itself switches the page to
  // loading, without waiting for the answer.
  EXPECT_EQ(model.body(), QLatin1String("loading"));
  ASSERT_TRUE(test::waitUntil([&] { return model.body() == QLatin1String("text"); }));
  EXPECT_EQ(model.text(), QLatin1String("after the failure"));
  // One failed and one answered request: the retry asks the server again.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/shares/text-500/content"), 2);
}

// The renderer as this desktop has it: its channel goes unanswered.
class UnansweredPdf final : public PhonePdfApi {
public:
  // The co_return after the throw is not reached, but it makes this function a coroutine. The
  // exception therefore travels in the task and comes out where the task is awaited, not at the
  // call.
  QCoro::Task<std::shared_ptr<PhonePdfDocument>> open(QString, std::optional<QString>) override {
    // Counted before the throw, so failed attempts are counted too.
    ++opens;
    throw PhonePdfUnavailable();
    co_return std::shared_ptr<PhonePdfDocument>();
  }
  QCoro::Task<std::shared_ptr<PhonePdfDocument>> openStream(PdfStreamReader, qint64) override {
    throw PdfStreamUnavailable();
    co_return std::shared_ptr<PhonePdfDocument>();
  }
  QCoro::Task<bool> streamSupported() override { co_return false; }
  int opens = 0;
};

class SharePdfFileTest : public ShareFileViewerTest {
protected:
  QTemporaryDir dir_;
};

TEST_F(SharePdfFileTest, TheNameIsStableAcrossCallsAndRuns) {
  const QString a = QStringLiteral("http://127.0.0.1:1/api/v1/shares/t/content?st=p");
  EXPECT_EQ(sharePdfFileName(a), sharePdfFileName(QString(a)));
  // The addresses differ just in the query's last character, which shows that the query is part of
  // what is hashed.
  EXPECT_NE(sharePdfFileName(a), sharePdfFileName(a + u'2'));
  // The first 16 hex digits of SHA-256("abc"), as any other run computes them.
  EXPECT_EQ(sharePdfFileName(QStringLiteral("abc")), QStringLiteral("share-view-ba7816bf8f01cfea.pdf"));
}

TEST_F(SharePdfFileTest, TheFolderIsTheUsersOwnAndPrivate) {
  const QString folder = sharePdfFolder();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_TRUE(folder.startsWith(QDir::tempPath()));
  struct stat info {};
  // lstat does not follow links, so a link at this name would be reported as a link and fail the
  // directory check, even if it pointed to a folder.
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
  // The second call meets the folder that the first one left and must accept it.
  EXPECT_EQ(sharePdfFolder(), folder);
}

TEST_F(SharePdfFileTest, DownloadReplacesAPlantedLinkAndLeavesItsTargetAlone) {
  const QString url = share("pdf-1", "%PDF-1.4 body", "pdf");
  const QString folder = dir_.path() + QStringLiteral("/private");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString victim = dir_.path() + QStringLiteral("/victim.txt");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
  }
  const QString target = folder + u'/' + sharePdfFileName(url);
  // The link sits at the very name the download will use. Opening that name for writing would
  // follow the link and overwrite the victim file.
  ASSERT_TRUE(QFile::link(victim, target));

  const QString path = test::runTaskVirtual(downloadSharePdf(client_, url, folder), *timers_);
  EXPECT_EQ(path, target);
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("%PDF-1.4 body"));
  QFile kept(victim);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
  // An empty set after masking means that neither the group nor others may read the copy.
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  // The same address again lands on the same name; nothing else is left in the folder.
  EXPECT_EQ(test::runTaskVirtual(downloadSharePdf(client_, url, folder), *timers_), target);
  // Hidden and special entries are listed as well, so a leftover temporary file would raise the
  // count above one.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

TEST_F(SharePdfFileTest, AFailedDownloadLeavesNoFile) {
  const QString url = share("pdf-gone", "x", "pdf");
  nas_.server().setFault("GET", "/api/v1/shares/pdf-gone/content", fk::Fault{.status = 500, .times = 1});
  const QString folder = dir_.path();
  // downloadSharePdf opens the stream before it makes its temporary file, so a request refused at
  // that point leaves the folder untouched.
  EXPECT_THROW(test::runTaskVirtual(downloadSharePdf(client_, url, folder), *timers_), HttpFailure);
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST_F(SharePdfFileTest, WithoutTheRendererChannelTheViewerErrorsAndTryAgainOpensAgain) {
  const QString url = share("pdf-2", "%PDF-1.4 body", "pdf");
  auto pdf = std::make_shared<UnansweredPdf>();
  const QString folder = dir_.path();
  ShareFileViewerModel model(QStringLiteral("pdf"), url,
                             ShareFileViewerDeps{timers_, pdf, [folder] { return folder; }});
  model.start();
  ASSERT_TRUE(test::waitUntil([&] { return model.body() == QLatin1String("error"); }));
  EXPECT_FALSE(model.errorTitle().isEmpty());
  // The download itself succeeded and its file is in place; the error comes from opening it
  // afterwards.
  EXPECT_TRUE(QFile::exists(folder + u'/' + sharePdfFileName(url)));
  model.retry();
  EXPECT_EQ(model.body(), QLatin1String("loading"));
  ASSERT_TRUE(test::waitUntil([&] { return model.body() == QLatin1String("error"); }));
  // The retry downloads again although the first copy is still in the folder, and then tries the
  // renderer a second time.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/shares/pdf-2/content"), 2);
  EXPECT_EQ(pdf->opens, 2);
}

TEST_F(ShareFileViewerTest, OtherKindsStartNothing) {
  ShareFileViewerModel model(QStringLiteral("xyz"), share("other", "x"), ShareFileViewerDeps{timers_, nullptr, {}});
  model.start();
  // Gives queued work a chance to run, so the zero below does not come merely from looking too
  // early.
  test::drainEvents();
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/shares/other/content"), 0);
}

}  // namespace
}  // namespace lk
