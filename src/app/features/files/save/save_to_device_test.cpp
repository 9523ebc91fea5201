/*
 * Runs the save flows against a fake NAS and real temporary folders, and judges them by the files
 * left on disk and the notice shown. A saver takes its folder from the test's picker or the
 * documents folder, and the download service opens its stream through the repository and the
 * client. Client, uploader, repository and notices share one timer source, on which run() drives
 * the tasks. Tests steer a save through width_, picked_ and documents_, which the saver reads
 * through callbacks when it runs, so they may change after SetUp().
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/files_repository.h"
#include "features/files/save/save_to_device.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here; where absence matters the tests check names or existence instead.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

using test::writeFile;

// Hidden entries are included because a partial file's name begins with a dot and a leftover one
// must show. Folders are not listed.
QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Only id and name are filled in. The id selects the content on the NAS, the name decides the
// local file name; a test that wants the encrypted route sets storageKind itself.
FileEntry fileNamed(const QString& id, const QString& name) {
  FileEntry entry;
  entry.id = id;
  entry.name = name;
  return entry;
}

class SaveToDeviceTest : public ::testing::Test {
public:
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so no test works on folders
    // that were not made.
    ASSERT_TRUE(root_.isValid());
    folder_ = root_.path() + QStringLiteral("/chosen");
    documents_ = root_.path() + QStringLiteral("/documents");
    ASSERT_TRUE(QDir().mkpath(folder_));
    ASSERT_TRUE(QDir().mkpath(documents_));
    fk::installFileApiRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    repo_ = std::make_shared<FilesRepository>(
        [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader_; }, timers_);
    // The opener looks repo_ up when a download starts, not here, so it must not be called after
    // TearDown() has reset repo_.
    downloads_ = std::make_shared<DownloadService>([this](QString id, std::optional<QString> nasId) {
      return repo_->download(std::move(id), std::nullopt, std::move(nasId));
    });
    // deps.encrypted is left at its default, lockedEncryptedSave(), so with this saver an
    // encrypted entry fails with that text.
    DeviceSaver::Deps deps;
    deps.downloads = [this] { return downloads_; };
    deps.pickDirectory = [this]() -> QCoro::Task<std::optional<QString>> { return pick(); };
    deps.windowWidth = [this] { return width_; };
    deps.documentsFolder = [this] { return documents_; };
    deps.notices = &notices_;
    saver_ = std::make_unique<DeviceSaver>(std::move(deps));
  }
  void TearDown() override {
    // Users go before what they use: the saver first, then the repository whose callback refers to
    // *uploader_, then the uploader, and the client is closed last.
    saver_.reset();
    repo_.reset();
    uploader_.reset();
    client_->close();
  }

  // Stands in for the native picker. The count lets a test tell a cancelled pick (asked, answered
  // none) from a flow that did not ask at all.
  QCoro::Task<std::optional<QString>> pick() {
    ++picks_;
    co_return std::optional<QString>(picked_);  // a copy: the picker answers the same each time
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }

  // The id doubles as the name on the NAS. A test can still save it as "report.pdf", since the
  // local name comes from the FileEntry handed to the save.
  void putFile(const std::string& id, const std::string& content) {
    fk::putEntry(nas_, {.id = id, .name = id, .parentId = fk::kDefaultRootId}, content);
  }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  QTemporaryDir root_;
  QString folder_;
  QString documents_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> repo_;
  std::shared_ptr<DownloadService> downloads_;
  NoticeQueue notices_{timers_};
  std::unique_ptr<DeviceSaver> saver_;
  // The screen that stays for the whole test; flows given its life() do not stop early.
  TaskScope screen_;
  // At or above the desktop width of 1024, so a test goes through the picker unless it narrows the
  // window.
  double width_ = 1280;
  // None means the picker is cancelled; a test that expects a file through the picker must set
  // this first.
  std::optional<QString> picked_;
  int picks_ = 0;
};

TEST_F(SaveToDeviceTest, NamesStayInsideTheFolderAndNeverReplaceAFile) {
  struct Case {
    const char* nasName;
    std::vector<const char*> present;
    const char* written;
  };
  // The last dot splits a name: "photo.tar.gz" gives "photo.tar" and ".gz", hence "photo.tar
  // (1).gz". A dot at index 0 starts no extension, so ".profile" becomes ".profile (1)".
  // Replacement comes before numbering: "." turns into "download", and as that is present the
  // result is "download (1)".
  const std::vector<Case> cases = {
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {".profile", {}, ".profile"},
      {".profile", {".profile"}, ".profile (1)"},
      {"archive", {"archive"}, "archive (1)"},
      {"photo.tar.gz", {"photo.tar.gz"}, "photo.tar (1).gz"},
      {"../evil", {}, ".._evil"},
      {"a/b", {}, "a_b"},
      {"..", {}, "download"},
      {".", {"download"}, "download (1)"},
      {"", {}, "download"},
  };
  putFile("f1", "the content");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nasName);
    // A fresh folder for each case, otherwise a file written by one case would shift the number
    // the next one gets.
    QTemporaryDir dir(root_.path() + QStringLiteral("/case-XXXXXX"));
    for (const char* name : c.present) writeFile(dir.path() + u'/' + QString::fromUtf8(name), "old");
    const QString path =
        run(downloads_->saveToDevice(fileNamed(QStringLiteral("f1"), QString::fromUtf8(c.nasName)), dir.path()));
    EXPECT_EQ(path, dir.path() + u'/' + QString::fromUtf8(c.written));
    // Compares the parent folder too, so a separator that survived in the name would show even if
    // the file could be read back.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_EQ(readFile(path), "the content");
    for (const char* name : c.present) {
      EXPECT_EQ(readFile(dir.path() + u'/' + QString::fromUtf8(name)), "old");
    }
    // Exactly one file more than before: neither a second attempt nor a hidden leftover remains.
    EXPECT_EQ(namesIn(dir.path()).size(), static_cast<qsizetype>(c.present.size() + 1));
  }
  // Taken literally from a case folder, "../evil" would land here, one level up.
  EXPECT_FALSE(QFileInfo::exists(root_.path() + QStringLiteral("/evil")));
}

TEST_F(SaveToDeviceTest, AnEmbeddedNulBecomesAnUnderscore) {
  putFile("f1", "x");
  // A QString carries the NUL as an ordinary character, but a path given to the system ends at it.
  // Left in place, the file would be created as "nul".
  const QString name = QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("byte");
  const QString path = run(downloads_->saveToDevice(fileNamed(QStringLiteral("f1"), name), folder_));
  EXPECT_EQ(path, folder_ + QStringLiteral("/nul_byte"));
}

TEST_F(SaveToDeviceTest, APlantedLinkIsNeitherFollowedNorReplaced) {
  const QString target = root_.path() + QStringLiteral("/outside.txt");
  writeFile(target, "precious");
  // The link sits on the very name the save tries first. An exclusive create reports EEXIST for a
  // link as well, so the save moves on to " (1)" without opening what the link points to.
  ASSERT_TRUE(QFile::link(target, folder_ + QStringLiteral("/report.pdf")));
  putFile("f1", "downloaded");
  const QString path =
      run(downloads_->saveToDevice(fileNamed(QStringLiteral("f1"), QStringLiteral("report.pdf")), folder_));
  EXPECT_EQ(path, folder_ + QStringLiteral("/report (1).pdf"));
  EXPECT_EQ(readFile(path), "downloaded");
  EXPECT_EQ(readFile(target), "precious");
  EXPECT_TRUE(QFileInfo(folder_ + QStringLiteral("/report.pdf")).isSymLink());
}

TEST_F(SaveToDeviceTest, ADroppedDownloadLeavesOnlyWhatWasThereAndSaysSo) {
  // The body is 200 KiB and is cut after 64 KiB. The save makes its file before it opens the
  // stream, here "report (1).pdf" because "report.pdf" is taken, so the failure has a file to
  // remove.
  putFile("f1", std::string(200 * 1024, 'z'));
  writeFile(folder_ + QStringLiteral("/report.pdf"), "mine");
  fk::Fault cut;
  cut.cutAfterBytes = 64 * 1024;
  nas_.server().setFault("GET", fk::kContentRoute, cut);
  picked_ = folder_;
  // An earlier notice is up so that the checks below prove replacement: the failure text must be
  // the one showing, with nothing queued behind it.
  notices_.showText(QStringLiteral("an older notice"));
  run(saver_->saveEntryToDevice(screen_.life(), fileNamed(QStringLiteral("f1"), QStringLiteral("report.pdf"))));
  EXPECT_EQ(namesIn(folder_), QStringList{QStringLiteral("report.pdf")});
  EXPECT_EQ(readFile(folder_ + QStringLiteral("/report.pdf")), "mine");
  EXPECT_EQ(notices_.message(), QStringLiteral("Could not save report.pdf"));
  EXPECT_EQ(notices_.queued(), 0);
}

// A file that went up across a NAS pause (a piece cut mid-body, the next held past its
// deadline) saves whole, and a save that failed leaves nothing that stops the next.
TEST_F(SaveToDeviceTest, AFileUploadedAcrossAPauseSavesWholeAgainAndAgain) {
  constexpr qint64 kMiB = 1024 * 1024;
  fk::installUploadRoutes(nas_);
  fk::UploadSettings settings;
  // With 4 MiB pieces, the 12 MiB + 5 bytes below go up as three full pieces and a last one of 5
  // bytes.
  settings.pieceBytes = 4 * kMiB;
  // A fixed upload id, because the two piece faults below are set on paths that contain it.
  settings.nextUploadId = "u1";
  fk::setUploadSettings(nas_, settings);
  fk::Fault cut;
  cut.dropAfterBodyBytes = kMiB;
  cut.times = 1;
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/0", cut);
  fk::Fault held;
  held.hold = true;
  held.times = 1;
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/1", held);
  QByteArray bytes(12 * kMiB + 5, '\0');
  // The first term alone repeats every 256 bytes. The second breaks that up: 4 MiB further on, i /
  // 4093 is larger by 1024 or 1025, and the odd 1025 changes the byte. A piece lost, doubled or
  // swapped therefore shows in the final comparison.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + i / 4093) & 0xff);
  const FileEntry entry = run(repo_->upload(QStringLiteral("up:pause"), QStringLiteral("big-300MB.bin"),
                                            QString::fromLatin1(fk::kDefaultRootId), UploadSource::fromBytes(bytes)));
  // Released only after the upload has returned, so the upload got past piece 1 while its first
  // request was still being held.
  nas_.server().release("PUT", "/api/v1/files/uploads/u1/pieces/1");
  picked_ = folder_;

  fk::Fault cutDownload;
  // Cuts one download after 2 MiB of 12; the saves in the loop then meet no fault.
  cutDownload.cutAfterBytes = 2 * kMiB;
  cutDownload.times = 1;
  nas_.server().setFault("GET", fk::kContentRoute, cutDownload);
  run(saver_->saveEntryToDevice(screen_.life(), entry));
  EXPECT_EQ(notices_.message(), QStringLiteral("Could not save big-300MB.bin"));
  EXPECT_TRUE(namesIn(folder_).isEmpty());
  // The loop starts at the plain name: had the failed save left its file behind, the first retry
  // would get " (1)". The saved files stay, so each further save takes the next number.
  for (const char* name : {"big-300MB.bin", "big-300MB (1).bin", "big-300MB (2).bin"}) {
    SCOPED_TRACE(name);
    const int before = notices_.serial();
    run(saver_->saveEntryToDevice(screen_.life(), entry));
    const QString path = folder_ + u'/' + QString::fromLatin1(name);
    EXPECT_EQ(notices_.message(), QStringLiteral("Saved to ") + path);
    // The serial moves by one for a whole save, so a flow that reported twice would be caught.
    EXPECT_EQ(notices_.serial(), before + 1);
    EXPECT_TRUE(readFile(path) == bytes);
  }
}

// A NAS that stops answering mid-body (paused) past the download's limits: that save
// says it failed, leaves nothing, and every later try transfers the whole file anew.
TEST_F(SaveToDeviceTest, ANasPausedMidBodyFailsThatSaveOnlyAndEachRetryTransfers) {
  constexpr qint64 kMiB = 1024 * 1024;
  std::string content(3 * kMiB + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char((i * 7 + i / 977) & 0xff);
  putFile("big", content);
  // Counted and stored by the route's handler while the test runs, hence the atomic here and the
  // lock around the list of stalled answers.
  std::atomic<int> answers{0};
  std::mutex stalledLock;
  std::vector<std::shared_ptr<fk::ResponseStream>> stalled;
  nas_.server().routeStream(
      "GET", "/api/v1/files/big/content", [&](const fk::HttpRequest&, std::shared_ptr<fk::ResponseStream> out) {
        // The full length is announced even to the answer that stalls, so the client knows the
        // body is incomplete and keeps waiting for the rest.
        out->sendHead(
            200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(content.size())}});
        // fetch_add returns the count before adding, so only the first request sees 0 and stalls;
        // later ones get the whole body.
        if (answers.fetch_add(1) == 0) {
          // A third of the body, then silence with the connection open.
          out->write(content.substr(0, kMiB));
          const std::lock_guard lock(stalledLock);
          // Keeps the unfinished answer reachable so that the test can abort it at the end.
          stalled.push_back(out);
          return;
        }
        // Sends twelve chunks of 256 KiB and a last one of 17 bytes, as substr() stops at the end.
        // A refused write ends the handler, since no one is reading any more.
        for (size_t at = 0; at < content.size(); at += 256 * 1024)
          if (!out->write(content.substr(at, 256 * 1024))) return;
        out->close();
      });
  picked_ = folder_;
  const FileEntry entry = fileNamed(QStringLiteral("big"), QStringLiteral("big-300MB.bin"));
  const qint64 start = timers_.monotonicMs();
  run(saver_->saveEntryToDevice(screen_.life(), entry));
  EXPECT_EQ(notices_.message(), QStringLiteral("Could not save big-300MB.bin"));
  EXPECT_GE(timers_.monotonicMs() - start, 60000) << "failed by the receive limit, not at once";
  EXPECT_TRUE(namesIn(folder_).isEmpty());
  for (const char* name : {"big-300MB.bin", "big-300MB (1).bin", "big-300MB (2).bin"}) {
    SCOPED_TRACE(name);
    const int before = notices_.serial();
    run(saver_->saveEntryToDevice(screen_.life(), entry));
    const QString path = folder_ + u'/' + QString::fromLatin1(name);
    EXPECT_EQ(notices_.message(), QStringLiteral("Saved to ") + path);
    EXPECT_EQ(notices_.serial(), before + 1);
    EXPECT_TRUE(readFile(path) == QByteArray::fromStdString(content));
  }
  // One stalled request and three retries. A save that quietly repeated its request, or a retry
  // served without a transfer, would change this number.
  EXPECT_EQ(answers.load(), 4);
  const std::lock_guard lock(stalledLock);
  for (const auto& out : stalled) out->abort();
}

TEST_F(SaveToDeviceTest, TheFolderComesFromThePickerOnlyOnDesktopWidths) {
  struct Case {
    double width;
    std::optional<QString> picked;
    int picks;
    const char* savedIn;  // "chosen", "documents" or nothing
  };
  putFile("f1", "abc");
  // 1023 and 1024 are the two sides of the desktop limit. The last case is a cancelled pick, asked
  // once and saving nothing.
  const std::vector<Case> cases = {
      {1023, std::nullopt, 0, "documents"},
      {1024, QStringLiteral("chosen"), 1, "chosen"},
      {1440, std::nullopt, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // Both folders are emptied between cases, or an "a.txt" from an earlier one would turn the
    // expected name into "a (1).txt".
    QDir(folder_).removeRecursively();
    QDir(documents_).removeRecursively();
    QDir().mkpath(folder_);
    QDir().mkpath(documents_);
    notices_.clearAll();
    picks_ = 0;
    width_ = c.width;
    // The table's text only says whether something was picked; the path handed out is folder_.
    picked_ = c.picked ? std::optional<QString>(folder_) : std::nullopt;
    run(saver_->saveEntryToDevice(screen_.life(), fileNamed(QStringLiteral("f1"), QStringLiteral("a.txt"))));
    EXPECT_EQ(picks_, c.picks);
    if (!c.savedIn) {
      // Cancelling is no failure: the flow ends without a notice, which clearAll() above makes
      // visible here.
      EXPECT_FALSE(notices_.showing());
      EXPECT_TRUE(namesIn(folder_).isEmpty());
      EXPECT_TRUE(namesIn(documents_).isEmpty());
      continue;
    }
    const QString folder = root_.path() + u'/' + QString::fromLatin1(c.savedIn);
    EXPECT_EQ(readFile(folder + QStringLiteral("/a.txt")), "abc");
    EXPECT_EQ(notices_.message(), QStringLiteral("Saved to ") + folder + QStringLiteral("/a.txt"));
  }
}

TEST_F(SaveToDeviceTest, BytesGetAFreeNameAndAGoneScreenSeesNothing) {
  width_ = 800;
  writeFile(documents_ + QStringLiteral("/usage.csv"), "old");
  run(saver_->saveBytesToDevice(screen_.life(), "a,b\n", QStringLiteral("usage.csv")));
  EXPECT_EQ(readFile(documents_ + QStringLiteral("/usage.csv")), "old");
  EXPECT_EQ(readFile(documents_ + QStringLiteral("/usage (1).csv")), "a,b\n");
  EXPECT_EQ(notices_.message(), QStringLiteral("Saved to ") + documents_ + QStringLiteral("/usage (1).csv"));

  notices_.clearAll();
  TaskScope::Life gone;
  {
    // The scope ends with the block while its Life is kept, which is what a flow holds once its
    // screen has gone.
    TaskScope screen;
    gone = screen.life();
  }
  run(saver_->saveBytesToDevice(gone, "x", QStringLiteral("usage.csv")));
  EXPECT_FALSE(notices_.showing());
  // The next free name after the two present, so this is where a save that went ahead would have
  // written.
  EXPECT_FALSE(QFileInfo::exists(documents_ + QStringLiteral("/usage (2).csv")));
}

TEST_F(SaveToDeviceTest, AnUnwritableFolderIsReportedWithTheName) {
  width_ = 800;
  // Below a plain file: no folder can be made there, whoever runs the test.
  writeFile(root_.path() + QStringLiteral("/plain"), "x");
  // Making this folder fails, but chooseFolder() returns the path all the same. The create inside
  // it then throws SaveError, and that becomes the notice.
  documents_ = root_.path() + QStringLiteral("/plain/deeper");
  run(saver_->saveBytesToDevice(screen_.life(), "x", QStringLiteral("usage.csv")));
  EXPECT_EQ(notices_.message(), QStringLiteral("Could not save usage.csv"));
}

// A home without a Documents folder (the platform still names it): the folder is made
// and the file saved there, for downloads and for bytes alike.
TEST_F(SaveToDeviceTest, ANarrowWindowSavesIntoADocumentsFolderThatDidNotExistYet) {
  width_ = 800;
  ASSERT_TRUE(QDir().mkpath(root_.path() + QStringLiteral("/home")));
  documents_ = root_.path() + QStringLiteral("/home/Documents");
  ASSERT_FALSE(QFileInfo::exists(documents_));
  putFile("f1", "hello");
  run(saver_->saveEntryToDevice(screen_.life(), fileNamed(QStringLiteral("f1"), QStringLiteral("report.pdf"))));
  EXPECT_EQ(notices_.message(), QStringLiteral("Saved to ") + documents_ + QStringLiteral("/report.pdf"));
  EXPECT_EQ(readFile(documents_ + QStringLiteral("/report.pdf")), "hello");

  // Removed again so that the bytes flow has to make the folder by itself and cannot rely on the
  // one the download made.
  QDir(documents_).removeRecursively();
  run(saver_->saveBytesToDevice(screen_.life(), "a,b\n", QStringLiteral("usage.csv")));
  EXPECT_EQ(readFile(documents_ + QStringLiteral("/usage.csv")), "a,b\n");
  EXPECT_EQ(picks_, 0) << "no picker below the desktop width";
}

TEST_F(SaveToDeviceTest, AnEncryptedEntryFailsWithTheEncryptionText) {
  FileEntry entry = fileNamed(QStringLiteral("f1"), QStringLiteral("secret.txt"));
  entry.storageKind = QStringLiteral("e2ee");
  putFile("f1", "sealed");
  picked_ = folder_;
  run(saver_->saveEntryToDevice(screen_.life(), entry));
  // errorMessage ignores its argument in the locked form, so a null exception pointer will do.
  EXPECT_EQ(notices_.message(), lockedEncryptedSave().errorMessage(nullptr));
  EXPECT_EQ(picks_, 1) << "the folder comes first: the file is decrypted beside its target";
  EXPECT_TRUE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  // The content was not requested: an encrypted entry bypasses the download service, and the
  // locked form throws before fetching anything.
  EXPECT_TRUE(nas_.server().requests("GET", fk::kContentRoute).empty());
}

// The encrypted form writes a partial file beside a free target and moves it into
// place; a local failure reads as a failed save, and the partial file never stays.
QCoro::Task<void> writeThrough(QString target, QByteArray bytes, bool failLocally, bool failDecrypting) {
  CreatedFile partial = createPartialFile(target);
  partial.file->write(bytes);
  if (failLocally || failDecrypting) {
    // A CreatedFile does not delete its file when it goes out of scope, so the partial file has to
    // be discarded before throwing.
    discardFile(partial);
    // The type decides the notice: SaveError reads as "Could not save", any other standard
    // exception gets its text from errorMessage.
    if (failLocally) throw SaveError("disk full");
    throw std::runtime_error("tag mismatch");
  }
  commitPartialFile(partial, target);
  co_return;
}

TEST_F(SaveToDeviceTest, AnEncryptedSaveGoesThroughAPartialFileToAFreeName) {
  struct Case {
    bool failLocally;
    bool failDecrypting;
    QString notice;
  };
  picked_ = folder_;
  // Occupies the wanted name, so the first case is steered to "secret (1).txt". That file stays,
  // and the two failing cases aim at "secret (2).txt".
  writeBytesToNewFile(folder_, QStringLiteral("secret.txt"), "older");
  const std::vector<Case> cases = {
      {false, false, QStringLiteral("Saved to ") + folder_ + QStringLiteral("/secret (1).txt")},
      {true, false, QStringLiteral("Could not save secret.txt")},
      {false, true, QStringLiteral("decrypt failed")},
  };
  for (const Case& c : cases) {
    DeviceSaver::Deps deps;
    deps.downloads = [this] { return downloads_; };
    deps.pickDirectory = [this]() -> QCoro::Task<std::optional<QString>> { return pick(); };
    deps.windowWidth = [this] { return width_; };
    deps.documentsFolder = [this] { return documents_; };
    deps.notices = &notices_;
    // The case is captured by value and the flags are passed on as arguments, so the task that
    // runs refers to nothing in this lambda.
    deps.encrypted.downloadAndDecrypt = [c](FileEntry, std::optional<QString>, QString target) {
      return writeThrough(std::move(target), "plain", c.failLocally, c.failDecrypting);
    };
    deps.encrypted.errorMessage = [](std::exception_ptr) { return QStringLiteral("decrypt failed"); };
    DeviceSaver saver(std::move(deps));
    FileEntry entry = fileNamed(QStringLiteral("f1"), QStringLiteral("secret.txt"));
    entry.storageKind = QStringLiteral("e2ee");
    run(saver.saveEntryToDevice(screen_.life(), entry));
    EXPECT_EQ(notices_.message(), c.notice);
  }
  EXPECT_EQ(readFile(folder_ + QStringLiteral("/secret.txt")), "older") << "never replaced";
  EXPECT_EQ(readFile(folder_ + QStringLiteral("/secret (1).txt")), "plain");
  EXPECT_EQ(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2)
      << "no partial file stays";
  // A file that appears at the target meanwhile is not replaced by the rename.
  CreatedFile partial = createPartialFile(folder_ + QStringLiteral("/secret.txt"));
  // A failed commit leaves partial.path set, which is what lets discardFile() below delete the
  // partial file; only a successful commit clears it.
  EXPECT_THROW(commitPartialFile(partial, folder_ + QStringLiteral("/secret.txt")), SaveError);
  discardFile(partial);
  EXPECT_EQ(readFile(folder_ + QStringLiteral("/secret.txt")), "older");
}

// A name the folder can hold (NAME_MAX is 255 bytes) gets a partial file too, however
// long it is: the partial name is not the target's name plus its own suffix.
TEST_F(SaveToDeviceTest, ALongNameStillGetsAPartialFile) {
  // These names take 240 and 244 bytes in UTF-8 (120 two-byte letters plus 4). Adding the dots, up
  // to 16 hex digits and ".partial" to the first would make 266, over the limit. With only 48
  // characters of the name kept, the partial names need at most 74 and 122 bytes.
  for (const QString& name : {QString(240, u'a'), QString(120, QChar(0x00e9)) + QStringLiteral(".txt")}) {
    const QString target = folder_ + u'/' + name;
    CreatedFile partial = createPartialFile(target);
    partial.file->write("plain");
    commitPartialFile(partial, target);
    EXPECT_EQ(readFile(target), "plain");
  }
  EXPECT_EQ(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

// A save left running when its screen goes (the details panel goes as soon as another
// file is picked) still says how it ended; a screen gone before the folder came back
// stops the save with nothing made.
TEST_F(SaveToDeviceTest, AScreenGoneMidSaveStillHearsHowItEnded) {
  // The two moments differ in outcome: gone while picking, the flow stops at its check after the
  // folder; gone while fetching, it finishes and reports.
  enum class Goes { whilePicking, whileFetching };
  struct Case {
    const char* what;
    Goes goes;
    bool encrypted;
    const char* fileId;  // "missing": the NAS has no such file
    bool decryptFails;
    const char* notice;  // nothing: no notice; %1 is the folder
    bool saved;
  };
  putFile("f1", "abc");
  picked_ = folder_;
  const std::vector<Case> cases = {
      {"picking", Goes::whilePicking, false, "f1", false, nullptr, false},
      {"picking, encrypted", Goes::whilePicking, true, "f1", false, nullptr, false},
      {"downloading", Goes::whileFetching, false, "f1", false, "Saved to %1/a.txt", true},
      {"a failing download", Goes::whileFetching, false, "missing", false, "Could not save a.txt", false},
      {"decrypting", Goes::whileFetching, true, "f1", false, "Saved to %1/a.txt", true},
      {"a failing decryption", Goes::whileFetching, true, "f1", true, "decrypt failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder_));
    notices_.clearAll();
    // Held by pointer so that a callback can end the screen in the middle of the save.
    auto screen = std::make_unique<TaskScope>();
    const auto leaveWhile = [&screen, &c](Goes now) {
      if (c.goes == now) screen.reset();
    };
    // A service of its own instead of downloads_, so that the screen goes just as the stream is
    // being opened, when the target file already exists.
    auto downloads = std::make_shared<DownloadService>([this, &leaveWhile](QString id, std::optional<QString> nasId) {
      leaveWhile(Goes::whileFetching);
      return repo_->download(std::move(id), std::nullopt, std::move(nasId));
    });
    DeviceSaver::Deps deps;
    deps.downloads = [downloads] { return downloads; };
    deps.pickDirectory = [this, &leaveWhile]() -> QCoro::Task<std::optional<QString>> {
      leaveWhile(Goes::whilePicking);
      return pick();
    };
    deps.windowWidth = [this] { return width_; };
    deps.documentsFolder = [this] { return documents_; };
    deps.notices = &notices_;
    deps.encrypted.downloadAndDecrypt = [&leaveWhile, &c](FileEntry, std::optional<QString>, QString target) {
      leaveWhile(Goes::whileFetching);
      return writeThrough(std::move(target), "abc", false, c.decryptFails);
    };
    deps.encrypted.errorMessage = [](std::exception_ptr) { return QStringLiteral("decrypt failed"); };
    DeviceSaver saver(std::move(deps));
    FileEntry entry = fileNamed(QString::fromLatin1(c.fileId), QStringLiteral("a.txt"));
    if (c.encrypted) entry.storageKind = QStringLiteral("e2ee");

    run(saver.saveEntryToDevice(screen->life(), entry));
    // Shows that the callback meant to end the screen was reached; without it a case could pass
    // with the screen still there.
    EXPECT_EQ(screen, nullptr) << "the screen went during the save";
    if (c.notice) {
      EXPECT_EQ(notices_.message(), QString::fromLatin1(c.notice).arg(folder_));
    } else {
      EXPECT_FALSE(notices_.showing());
    }
    const QStringList expected = c.saved ? QStringList{QStringLiteral("a.txt")} : QStringList{};
    // Hidden names count as well, so neither the file made for the failing download nor a partial
    // file may remain.
    EXPECT_EQ(namesIn(folder_), expected);
    if (c.saved) {
      EXPECT_EQ(readFile(folder_ + QStringLiteral("/a.txt")), "abc");
    }
  }
}

}  // namespace
}  // namespace lk
