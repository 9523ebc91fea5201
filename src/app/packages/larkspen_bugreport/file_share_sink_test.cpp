/*
 * Tests the hand-sent bug report from the ZIP on disk to the share call, along with the ZIP writer
 * and the file name rules. The fixture gives each sink a fixed clock, a temporary folder and a
 * RecordingShare, which reads the file at the moment it is handed over. Some tests inspect the
 * archive with unzip, zipinfo and Python's zipfile, so those programs must be installed. Others
 * look at header bytes, file modes and symbolic links directly.
 */
#include "packages/larkspen_bugreport/file_share_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/utils/json/json_read.h"
#include "packages/larkspen_bugreport/bugreport_sink_test_support.h"
#include "packages/larkspen_bugreport/zip_writer.h"
#include "support/test_support.h"

// Lets GoogleTest print a QString as quoted text in failure messages. It stands in the global
// namespace because argument-dependent lookup searches there for QString.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

// Records each hand-over and answers as told.
class RecordingShare final : public ShareDelegate {
public:
  struct Call {
    QString path, subject, body, recipient;
    QByteArray bytes;  // the file as it was when handed over
  };
  std::vector<Call> calls;
  bool answer = true;
  bool throws = false;

  // Reads the file before anything else, since a later send of the same report replaces it at the
  // same path. An unreadable file is recorded as empty bytes. The call is recorded before the
  // throw, so a failing share still counts as a call, and throws wins over answer.
  QCoro::Task<bool> shareFile(QString path, QString subject, QString body, QString recipient) override {
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    calls.push_back({path, subject, body, recipient, bytes});
    if (throws) throw std::runtime_error("no way out");
    co_return answer;
  }
};

// Reads a little-endian 16-bit value, low byte first: the bytes 50 4B give 0x4B50. The quint8
// casts keep a byte of 0x80 or more from being sign-extended into the other half. The caller must
// make sure that at + 1 is inside the array.
quint16 le16(const QByteArray& bytes, qsizetype at) {
  return static_cast<quint16>(static_cast<quint8>(bytes[at]) | (static_cast<quint8>(bytes[at + 1]) << 8));
}

class FileShareSinkTest : public ::testing::Test {
protected:
  // An empty function means the default folder under dir. A test that wants a sink without a
  // folder must pass a function that returns an empty string instead. The default lambda captures
  // the fixture, so the sink must not outlive it.
  FileShareSink makeSink(std::function<QString()> folder = {}) {
    if (!folder) folder = [this] { return dir.file("private"); };
    return FileShareSink(FileShareSink::Deps{.supportEmail = QStringLiteral("support@larkspen.test"),
                                             .share = share,
                                             .privateFolder = std::move(folder),
                                             .now = [] { return created; }});
  }
  SinkResult send(FileShareSink& sink, const BugReport& report) {
    return test::runTaskVirtual(sink.send(report), timers);
  }
  // The names exercise a space, a Windows path and a non-ASCII letter; the contents are 3000 bytes
  // of noise and 2000 bytes of repeated text.
  static BugReport twoImages() {
    BugReport::Fields f = test::reportFields();
    f.attachments = {test::attachment(AttachmentKind::screenshot, "screen shot.png", test::noiseBytes(3000, 1)),
                     test::attachment(AttachmentKind::image, "C:\\Users\\ann\\Pictures\\föto 1.jpg",
                                      QByteArray("jpeg ").repeated(400), "image/jpeg")};
    return BugReport(f);
  }

  // The odd second is deliberate input for the DOS time format, which counts in steps of two
  // seconds: 5 is stored as 2 and read back as 4.
  static inline const QDateTime created{QDate(2025, 3, 1), QTime(9, 30, 5), Qt::LocalTime};
  test::TempDir dir;
  test::VirtualTimerSource timers;
  std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
};

// Opens the archive named by the first argument and prints one JSON object for the test to read.
// testzip gives None, here null, when each entry's checksum matches, and the lists follow the
// order of the archive's directory.
constexpr char kZipCheck[] = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(), "names": z.namelist(),
                      "flags": [i.flag_bits for i in z.infolist()],
                      "versions": [[i.create_version, i.extract_version] for i in z.infolist()],
                      "methods": [i.compress_type for i in z.infolist()],
                      "times": [list(i.date_time) for i in z.infolist()],
                      "report": json.loads(z.read("report.json").decode("utf-8"))["id"]}))
)";

TEST_F(FileShareSinkTest, TheBundlePassesStandardZipToolsWithReportJsonFirst) {
  const BugReport report = twoImages();
  FileShareSink sink = makeSink();
  const QString path = sink.writeBundle(report);
  // The subject holds nothing that sanitizing changes, so the file name is the subject plus
  // ".zip".
  EXPECT_EQ(path, dir.file("private/bugreports/BugReport_1.0.6_linux_0f8e2a.zip"));

  const auto tested = test::runProcess(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
  EXPECT_EQ(tested.exitCode, 0) << tested.out.toStdString();
  EXPECT_TRUE(tested.out.contains("No errors detected")) << tested.out.toStdString();

  const auto checked = test::runProcess(QStringLiteral("/usr/bin/python3"),
                                        {QStringLiteral("-c"), QString::fromLatin1(kZipCheck), path});
  ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
  const QJsonObject zip = QJsonDocument::fromJson(checked.out).object();
  EXPECT_TRUE(zip.value("bad").isNull());
  // Only the last path segment is left of the second name, and its "ö" and its space each become
  // one underscore.
  EXPECT_EQ(zip.value("names").toArray(),
            (QJsonArray{"report.json", "attachments/0_screen_shot.png", "attachments/1_f_to_1.jpg"}));
  // 0x800 is bit 11 of the flags, which marks names as UTF-8. Below, 20 stands for ZIP version 2.0
  // and method 8 for deflate.
  EXPECT_EQ(zip.value("flags").toArray(), (QJsonArray{0x800, 0x800, 0x800}));
  EXPECT_EQ(zip.value("versions").toArray()[0].toArray(), (QJsonArray{20, 20}));
  EXPECT_EQ(zip.value("methods").toArray(), (QJsonArray{8, 8, 8}));
  EXPECT_EQ(zip.value("times").toArray()[2].toArray(), (QJsonArray{2025, 3, 1, 9, 30, 4}));
  EXPECT_EQ(zip.value("report").toString(), report.id());

  const auto info = test::runProcess(QStringLiteral("zipinfo"), {QStringLiteral("-v"), path});
  ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
  // zipinfo 6.0 prints version, method and level, not the UTF-8 flag (zipfile's
  // flag_bits above show that one).
  const QString text = QString::fromUtf8(info.out).simplified();
  // simplified() has turned zipinfo's column padding into single spaces, which is why these
  // strings can be matched as written. Each must occur three times, once per entry.
  for (const char* line : {"file system or operating system of origin: MS-DOS", "version of encoding software: 2.0",
                           "minimum software version required to extract: 2.0", "compression method: deflated",
                           "compression sub-type (deflation): normal", "length of extra field: 0 bytes",
                           "file last modified on (DOS date/time): 2025 Mar 1 09:30:04"}) {
    EXPECT_EQ(text.count(QString::fromLatin1(line)), 3) << line;
  }
  EXPECT_LT(info.out.indexOf("report.json"), info.out.indexOf("attachments/0_screen_shot.png"));

  // Extracted, each entry holds its content.
  const auto extracted =
      test::runProcess(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), dir.file("out")});
  ASSERT_EQ(extracted.exitCode, 0);
  QFile image(dir.file("out/attachments/0_screen_shot.png"));
  ASSERT_TRUE(image.open(QIODevice::ReadOnly));
  // Noise has no pattern to hide behind, so a wrong or shifted byte shows up in the comparison.
  EXPECT_EQ(image.readAll(), test::noiseBytes(3000, 1));
}

TEST_F(FileShareSinkTest, ReportJsonIsTheStorageFormIndentedByTwo) {
  const BugReport report = twoImages();
  FileShareSink sink = makeSink();
  const QString path = sink.writeBundle(report);
  const auto extracted =
      test::runProcess(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("report.json")});
  ASSERT_EQ(extracted.exitCode, 0);
  const QByteArray text = extracted.out;
  // Comparing raw text pins the key order and the two-space indent, which the parsed comparison
  // further down would not notice.
  EXPECT_TRUE(text.startsWith("{\n  \"schema_version\": 1,\n  \"id\": \"0f8e2a4c-1b3d-4e5f-9a7b-c6d5e4f3a2b1\",\n"))
      << text.left(200).toStdString();
  EXPECT_TRUE(text.contains("\n  \"signals\": {\n    \"app.version\": \"1.0.6\",\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\"remote_ids\": {},")) << text.toStdString();
  // The text ends at the closing brace, with no line feed after it.
  EXPECT_TRUE(text.endsWith("\n}"));
  // The same document as the compact storage form.
  EXPECT_EQ(json_read::parse(text), json_read::parse(report.toStorageJson().toText()));
  // The attachments are passed in beside the JSON, and the report read back must equal the one
  // that was written.
  EXPECT_EQ(BugReport::fromStorageJson(text, report.attachments()), report);
}

TEST(ZipWriter, WritesItsCreationTimeAsDosTimeAndDate) {
  ZipWriter zip(QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5), Qt::LocalTime));
  zip.addFile("a.txt", "hello");
  const QByteArray bytes = zip.toBytes();
  // Offsets into the first local file header: signature at 0, version at 4, flags at 6, method at
  // 8, time at 10, date at 12 and length of the extra field at 28.
  EXPECT_EQ(le16(bytes, 0), 0x4B50);
  EXPECT_EQ(le16(bytes, 4), 20);
  EXPECT_EQ(le16(bytes, 6), 0x0800);
  EXPECT_EQ(le16(bytes, 8), 8);
  // The time is 9 * 2048 + 30 * 32 + 5 / 2 = 19394, which is 0x4BC2. The date is (2025 - 1980) *
  // 512 + 3 * 32 + 1 = 23137, which is 0x5A61.
  EXPECT_EQ(le16(bytes, 10), 0x4BC2);
  EXPECT_EQ(le16(bytes, 12), 0x5A61);
  EXPECT_EQ(le16(bytes, 28), 0);  // no extra field
  // An instant given in UTC is written as the local clock shows it.
  const QDateTime utc(QDate(2025, 3, 1), QTime(9, 30, 5), Qt::UTC);
  ZipWriter fromUtc(utc);
  fromUtc.addFile("a.txt", "hello");
  // The expected value is computed through toLocalTime, so the check holds in whatever time zone
  // the test runs.
  EXPECT_EQ(le16(fromUtc.toBytes(), 10), ZipWriter::dosTime(utc.toLocalTime()));
  // DOS dates start in 1980, so an earlier year is stored as 0 while month and day stay: 12 * 32 +
  // 31 = 415. The time is not affected by the year.
  EXPECT_EQ(ZipWriter::dosDate(QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59))), 12 * 32 + 31);
  EXPECT_EQ(ZipWriter::dosTime(QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59))), 23 * 2048 + 59 * 32 + 29);
}

TEST(ZipWriter, RefusesMoreEntriesThanTheFormatCounts) {
  ZipWriter zip;
  // 65535 is the largest number that the 16-bit entry count can hold. Empty contents keep the loop
  // cheap.
  for (int i = 0; i < 65535; ++i) zip.addFile(QString::number(i), QByteArray());
  EXPECT_THROW(zip.addFile("one too many", QByteArray()), ZipTooLarge);
  // The refused entry leaves the writer usable, with the earlier entries still counted.
  const QByteArray bytes = zip.toBytes();
  // The end record is 22 bytes long when there is no archive comment, and its total entry count
  // sits at offset 10, so 12 bytes before the end.
  EXPECT_EQ(le16(bytes, bytes.size() - 12), 65535);
}

TEST(SafeNames, KeepTheLastSegmentAndOnlyPlainCharacters) {
  const std::pair<QString, QString> cases[] = {
      {"photos/2025/beach.png", "beach.png"},
      {"C:\\Users\\ann\\beach.png", "beach.png"},
      {"mixed\\dir/beach.png", "beach.png"},
      {"my shot (1).png", "my_shot__1_.png"},
      {QString::fromUtf8("föto-ß.jpg"), "f_to-_.jpg"},
      {QString::fromUtf8("😀.png"), "__.png"},  // two UTF-16 units
      {"trailing/", ""},
      {QString(150, u'a'), QString(100, u'a')},
      {QString(140, u'b') + ".png", QString(100, u'b')},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(safeAttachmentName(name), safe) << name.toStdString();
  // Without the step that picks the last segment, a slash is just another unit to replace.
  EXPECT_EQ(sanitizeFilenameComponent("a/b c"), "a_b_c");
}

TEST_F(FileShareSinkTest, HandsTheZipToTheShareWithSubjectBodyAndSupportAddress) {
  FileShareSink sink = makeSink();
  const BugReport report = twoImages();
  EXPECT_EQ(send(sink, report), (SinkResult{SinkStatus::ok, std::nullopt, std::nullopt}));
  ASSERT_EQ(share->calls.size(), 1u);
  const RecordingShare::Call& call = share->calls[0];
  EXPECT_EQ(call.subject, "BugReport_1.0.6_linux_0f8e2a");
  EXPECT_EQ(call.body, "Larkspen bug report 0f8e2a\n\nUpload hangs at 40%");
  EXPECT_EQ(call.recipient, "support@larkspen.test");
  // A second bundle can be compared byte for byte because the fixture's clock stands still.
  EXPECT_EQ(call.bytes, sink.bundleBytes(report));

  // Unknown version and platform say so in the subject and the file name.
  BugReport::Fields f = test::reportFields();
  // An empty map takes away both signals that the subject is made of.
  f.signalValues = TextMap{};
  EXPECT_EQ(FileShareSink::subjectFor(BugReport(f)), "BugReport_unknown_unknown_0f8e2a");
  EXPECT_EQ(send(sink, BugReport(f)).status, SinkStatus::ok);
  EXPECT_EQ(QFileInfo(share->calls[1].path).fileName(), "BugReport_unknown_unknown_0f8e2a.zip");

  share->answer = false;
  EXPECT_EQ(send(sink, report), (SinkResult{SinkStatus::permanent, QStringLiteral("share declined"), std::nullopt}));
  // answer is still false here, but the throw comes first, so the message is the error's type name
  // without its namespace.
  share->throws = true;
  EXPECT_EQ(send(sink, report), (SinkResult{SinkStatus::permanent, QStringLiteral("runtime_error"), std::nullopt}));
}

TEST_F(FileShareSinkTest, SendingTwiceRewritesOneFileInAPrivateFolder) {
  FileShareSink sink = makeSink();
  const BugReport report = twoImages();
  ASSERT_EQ(send(sink, report).status, SinkStatus::ok);
  ASSERT_EQ(send(sink, report).status, SinkStatus::ok);
  const QString folder = dir.file("private/bugreports");
  // Hidden entries are listed too, so a temporary file left behind by the atomic write would fail
  // the test.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"BugReport_1.0.6_linux_0f8e2a.zip"});
  for (const QString& path : {dir.file("private"), folder}) {
    struct stat info {};
    // lstat describes the path itself and not a link's target. The mask 0777 strips the file type
    // bits and leaves the permissions.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path.toStdString();
  }
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(share->calls[1].path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileShareSinkTest, ALinkPlantedAtTheZipOrItsFolderIsNotFollowed) {
  FileShareSink sink = makeSink();
  const BugReport report = twoImages();
  const QString victim = dir.file("victim.txt");
  test::writeFile(victim, "keep me");
  ASSERT_TRUE(QDir().mkpath(dir.file("private/bugreports")));
  const QString zip = dir.file("private/bugreports/BugReport_1.0.6_linux_0f8e2a.zip");
  ASSERT_TRUE(QFile::link(victim, zip));
  // The send succeeds by replacing the link with a regular file, so the file it pointed to keeps
  // its content.
  ASSERT_EQ(send(sink, report).status, SinkStatus::ok);
  EXPECT_FALSE(QFileInfo(zip).isSymLink());
  QFile kept(victim);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "keep me");

  // A link in place of the folder: refused, nothing written through it.
  test::TempDir other;
  const QString elsewhere = other.file("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir().mkpath(other.file("private")));
  ASSERT_TRUE(QFile::link(elsewhere, other.file("private/bugreports")));
  // The lambda holds other by reference, which works because other is declared first and so
  // outlives the sink.
  FileShareSink planted = makeSink([&other] { return other.file("private"); });
  EXPECT_EQ(send(planted, report),
            (SinkResult{SinkStatus::permanent, QStringLiteral("BundleFolderError"), std::nullopt}));
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  // No folder at all.
  FileShareSink none = makeSink([] { return QString(); });
  EXPECT_EQ(send(none, report).message, "BundleFolderError");
  // Only the first send got as far as the share; both refused ones stopped in writeBundle.
  EXPECT_EQ(share->calls.size(), 1u);
}

}  // namespace
}  // namespace lk
