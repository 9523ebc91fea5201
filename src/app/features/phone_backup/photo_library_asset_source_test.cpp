/*
 * Runs the photo library source, its size and measure functions and the backup module over an
 * in-memory photo library. A test fills the library with assets and albums, drives the coroutines
 * to their end through test::runTask, then checks the results and, in several tests, the library's
 * own record of what it was asked: album requests, pages read, readers opened. The fixture's
 * source shares its library, so what a test adds or changes later is seen by the next call.
 * Measures also pass through a checksum ledger in a temporary folder, which keeps sizes between
 * two runs over the same album.
 */
#include "features/phone_backup/photo_library_asset_source.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/device/memory_photo_library.h"
#include "core/storage/memory_secure_storage.h"
#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_module.h"
#include "support/test_support.h"

namespace lk {
namespace {

using Entry = MemoryPhotoLibrary::Entry;
constexpr qint64 kModified = 1709644029;  // 2024-03-05 13:07:09 UTC

// The content is the title's UTF-8 bytes and has nothing to do with the recorded size: "a.jpg" is
// 5 bytes long while its record may say 1200. A size test can therefore tell a recorded size from
// one got by reading.
Entry assetOf(const QString& id, PhotoAssetType type, const QString& title, qint64 recorded = 100) {
  Entry entry;
  entry.asset = {id, type, 0, kModified, title, QString()};
  entry.bytes = title.toUtf8();
  entry.recordedSize = recorded;
  return entry;
}

// Adds the video half to an image asset. Its content is 37 bytes, so a motion size of 37 in the
// tests below comes from the file's length and not from the recorded size, which belongs to the
// still. With local false the video counts as not on this computer.
Entry liveOf(const QString& id, const QString& title, const QString& video, bool local, qint64 recorded = 100) {
  Entry entry = assetOf(id, PhotoAssetType::image, title, recorded);
  entry.asset.subtypes = PhotoAsset::kLivePhotoSubtype | 1;
  entry.asset.titleWithSubtype = video;
  entry.hasSubtypeFile = true;
  entry.subtypeBytes = QByteArray(37, 'm');
  entry.locallyAvailable = local;
  return entry;
}

// Pairs compare with one EXPECT_EQ, which checks kind, name and order of the parts together.
QList<QPair<BackupPartKind, QString>> partsOf(const BackupCandidate& candidate) {
  QList<QPair<BackupPartKind, QString>> out;
  for (const BackupPart& part : candidate.parts) out.append({part.kind, part.name});
  return out;
}

// The library must be declared before the source, since members are initialised in that order and
// the source is built from it.
class PhotoLibraryAssetSourceTest : public ::testing::Test {
protected:
  std::shared_ptr<MemoryPhotoLibrary> library = std::make_shared<MemoryPhotoLibrary>();
  std::shared_ptr<PhotoLibraryAssetSource> source = std::make_shared<PhotoLibraryAssetSource>(library);
};

// Albums are added as a2, a3, a1 and asked for as a set, so the order of the result can come from
// the library alone: a2's assets first, then a1's. "shared" is in both and appears once, at its
// place in a2. The audio and other assets are left out, and the unknown album "gone" adds nothing
// and raises no error.
TEST_F(PhotoLibraryAssetSourceTest, ListBuildsCandidatesAlbumByAlbumEachAssetOnce) {
  library->addAsset(assetOf("shared", PhotoAssetType::image, "IMG_0001.HEIC"));
  library->addAsset(assetOf("raw", PhotoAssetType::image, "IMG_0001.DNG"));
  library->addAsset(assetOf("rawish-video", PhotoAssetType::video, "IMG_0001.dng.mov"));
  library->addAsset(assetOf("no-dot", PhotoAssetType::image, "IMG0001"));
  library->addAsset(liveOf("live", "IMG_0002.HEIC", "IMG_0002.MOV", true));
  library->addAsset(assetOf("video", PhotoAssetType::video, "clip.MP4"));
  library->addAsset(assetOf("audio", PhotoAssetType::audio, "memo.m4a"));
  library->addAsset(assetOf("other", PhotoAssetType::other, "thing.bin"));
  library->addAsset(assetOf("elsewhere", PhotoAssetType::image, "IMG_9.JPG"));
  library->addAlbum({"a2", "Second"}, {"shared", "other", "video"});
  library->addAlbum({"a3", "Not asked"}, {"elsewhere"});
  library->addAlbum({"a1", "First"}, {"shared", "raw", "rawish-video", "no-dot", "live", "audio"});

  using P = QList<QPair<BackupPartKind, QString>>;
  struct Expected {
    QString id;
    P parts;
    bool isVideo;
    bool isRaw;
  };
  const Expected shared{"shared", P{{BackupPartKind::still, "IMG_0001.HEIC"}}, false, false};
  const Expected video{"video", P{{BackupPartKind::video, "clip.MP4"}}, true, false};
  const Expected raw{"raw", P{{BackupPartKind::raw, "IMG_0001.DNG"}}, false, true};
  // The type decides before the name does: a video with ".dng" inside its title stays a video and
  // is still listed when raw photos are excluded.
  const Expected rawishVideo{"rawish-video", P{{BackupPartKind::video, "IMG_0001.dng.mov"}}, true, false};
  const Expected noDot{"no-dot", P{{BackupPartKind::still, "IMG0001"}}, false, false};
  const Expected live{"live", P{{BackupPartKind::still, "IMG_0002.HEIC"}, {BackupPartKind::motion, "IMG_0002.MOV"}},
                      false, false};
  struct Case {
    const char* name;
    bool includeVideos;
    bool includeRaw;
    // The filter the library is expected to get. Without videos it is asked for images alone; raw
    // photos have no filter of their own there, so "no raw" still asks for both.
    PhotoAlbumContent listed;
    QList<Expected> expected;  // in the service's album order, then page order
  };
  const Case cases[] = {
      {"everything", true, true, PhotoAlbumContent::imagesAndVideos, {shared, video, raw, rawishVideo, noDot, live}},
      {"no videos", false, true, PhotoAlbumContent::images, {shared, raw, noDot, live}},
      {"no raw", true, false, PhotoAlbumContent::imagesAndVideos, {shared, video, rawishVideo, noDot, live}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<BackupCandidate> candidates =
        test::runTask(source->list({"a1", "a2", "gone"}, c.includeVideos, c.includeRaw));
    EXPECT_EQ(library->albumRequests().last(), c.listed);
    // Has to stop the test on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(candidates.size(), c.expected.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      SCOPED_TRACE(c.expected[i].id.toStdString());
      EXPECT_EQ(candidates[i].assetId, c.expected[i].id);
      EXPECT_EQ(partsOf(candidates[i]), c.expected[i].parts);
      EXPECT_EQ(candidates[i].isVideo, c.expected[i].isVideo);
      EXPECT_EQ(candidates[i].isRaw, c.expected[i].isRaw);
      EXPECT_EQ(candidates[i].modified, QDateTime::fromSecsSinceEpoch(kModified, Qt::LocalTime));
      // QDateTime's equality compares the moment and ignores the time spec, so local time needs a
      // check of its own.
      EXPECT_EQ(candidates[i].modified.timeSpec(), Qt::LocalTime);
    }
  }
}

// 450 assets fill pages 0 and 1 with 200 each and leave 50 for page 2. The exact list of pages
// also shows that no page 3 is asked for after the short one.
TEST_F(PhotoLibraryAssetSourceTest, AnAlbumIsReadInPagesOfTwoHundred) {
  QStringList ids;
  for (int i = 0; i < 450; ++i) {
    ids.append(QStringLiteral("p%1").arg(i));
    library->addAsset(assetOf(ids.last(), PhotoAssetType::image, QStringLiteral("IMG_%1.JPG").arg(i)));
  }
  library->addAlbum({"big", "Big"}, ids);
  const QList<BackupCandidate> candidates = test::runTask(source->list({"big"}));
  ASSERT_EQ(candidates.size(), 450);
  EXPECT_EQ(candidates.last().assetId, QStringLiteral("p449"));
  EXPECT_EQ(library->pagesRead(), (QList<QPair<QString, int>>{{"big", 0}, {"big", 1}, {"big", 2}}));
}

// Goes through the five access answers. With a refusal, list() and listAlbums() must both throw by
// themselves, even though ensurePermission() has already answered false.
TEST_F(PhotoLibraryAssetSourceTest, OnlyAuthorisedOrLimitedAccessLetsTheLibraryBeRead) {
  library->addAlbum({"a1", "First"}, {});
  const std::pair<PhotoAccess, bool> answers[] = {{PhotoAccess::notDetermined, false},
                                                  {PhotoAccess::restricted, false},
                                                  {PhotoAccess::denied, false},
                                                  {PhotoAccess::authorized, true},
                                                  {PhotoAccess::limited, true}};
  for (const auto& [access, granted] : answers) {
    SCOPED_TRACE(static_cast<int>(access));
    library->setAccess(access);
    EXPECT_EQ(test::runTask(source->ensurePermission()), granted);
    if (granted) {
      EXPECT_EQ(test::runTask(source->listAlbums()), QList<AlbumInfo>({{"a1", "First"}}));
      EXPECT_EQ(library->albumRequests().last(), PhotoAlbumContent::imagesAndVideos);
      continue;
    }
    // A try block rather than EXPECT_THROW, as the exception's two texts are checked too:
    // message() is the bare sentence, text() puts the type's name before it.
    try {
      test::runTask(source->list({"a1"}));
      ADD_FAILURE() << "listed without access";
    } catch (const BackupPermissionDenied& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Camera roll permission denied"));
      EXPECT_EQ(e.text(), QStringLiteral("BackupPermissionDenied: Camera roll permission denied"));
    }
    EXPECT_THROW(test::runTask(source->listAlbums()), BackupPermissionDenied);
  }
}

// A recorded size of 0 means no size, not an empty part. The live photo's still has the default
// record of 100, its motion part the 37 bytes of the local file, and the cloud one's motion part
// has no size because its video is not here.
TEST_F(PhotoLibraryAssetSourceTest, PartSizesComeFromTheRecordsAndLocalVideosOnly) {
  library->addAsset(assetOf("photo", PhotoAssetType::image, "a.jpg", 1200));
  library->addAsset(assetOf("zero", PhotoAssetType::image, "b.jpg", 0));
  library->addAsset(liveOf("live", "c.heic", "c.mov", true));
  library->addAsset(liveOf("cloud", "d.heic", "d.mov", false));
  struct Case {
    QString id;
    BackupPartKind kind;
    std::optional<qint64> size;
  };
  const Case cases[] = {{"photo", BackupPartKind::still, 1200},
                        {"zero", BackupPartKind::still, std::nullopt},
                        {"live", BackupPartKind::still, 100},
                        {"live", BackupPartKind::motion, 37},
                        {"cloud", BackupPartKind::motion, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString() + " " + backupPartKindName(c.kind).toStdString());
    EXPECT_EQ(test::runTask(photoLibraryPartSize(library, c.id, c.kind)), c.size);
  }
  // Sizing must not open the content, or measuring a large album would read all of it.
  EXPECT_EQ(library->readersOpened(), 0);
  try {
    test::runTask(photoLibraryPartSize(library, "missing", BackupPartKind::still));
    ADD_FAILURE() << "sized a missing asset";
  } catch (const AssetNotFound& e) {
    EXPECT_EQ(e.text(), QStringLiteral("AssetNotFound: missing"));
  }
  // A lookup that fails is reported like a missing asset, even for "photo", which is still in the
  // library.
  library->failLookups(true);
  EXPECT_THROW(test::runTask(photoLibraryPartSize(library, "photo", BackupPartKind::still)), AssetNotFound);
}

TEST_F(PhotoLibraryAssetSourceTest, MeasuresSumPartsByKindAndCountUnmeasuredCandidates) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  auto ledger = std::make_shared<FileBackupChecksumLedger>([folder] { return folder; });
  library->addAsset(assetOf("photo", PhotoAssetType::image, "a.jpg", 1000));
  library->addAsset(assetOf("zero", PhotoAssetType::image, "b.jpg", 0));
  library->addAsset(assetOf("raw", PhotoAssetType::image, "c.NEF", 30000));
  library->addAsset(assetOf("video", PhotoAssetType::video, "d.mov", 500000));
  library->addAsset(liveOf("live", "e.heic", "e.mov", true, 2000));
  library->addAsset(liveOf("cloud", "f.heic", "f.mov", false, 4000));
  library->addAsset(assetOf("gone", PhotoAssetType::image, "g.jpg", 7));
  // The asset stays in its album's list but can no longer be looked up, as when it is deleted
  // between listing and sizing.
  library->vanish("gone");
  library->addAlbum({"a1", "First"}, {"photo", "zero", "raw", "video", "live", "cloud", "gone"});

  // The lambda holds its own shared pointer to the library, so it does not depend on the fixture
  // object.
  const PartSizeFn partSize = [lib = library](QString id, BackupPartKind kind) {
    return photoLibraryPartSize(lib, std::move(id), kind);
  };
  const AlbumMeasure measure = test::runTask(measureAlbum(source, partSize, ledger, "a1"));
  // photo 1000 + live still 2000 + live motion 37 + the cloud live's still 4000.
  EXPECT_EQ(measure, (AlbumMeasure{7, 7037, 500000, 30000, 2}));
  EXPECT_EQ(library->readersOpened(), 0);
  EXPECT_EQ(ledger->pendingChanges(), 0);  // flushed

  // Stored sizes are taken as they are; the unmeasured ones are asked again.
  library->entry("photo")->recordedSize = 1;
  library->entry("zero")->recordedSize = 5;
  const AlbumMeasure again = test::runTask(measureAlbum(source, partSize, ledger, "a1"));
  // The photo keeps its stored 1000 in spite of the new record of 1, while "zero" now gives 5:
  // 7037 + 5 = 7042, leaving "cloud" as the one unmeasured item.
  EXPECT_EQ(again, (AlbumMeasure{7, 7042, 500000, 30000, 1}));
}

TEST_F(PhotoLibraryAssetSourceTest, BytesAndChecksumStreamThePartOrNameWhyNot) {
  QByteArray big(64 << 20, Qt::Uninitialized);
  // Each byte is bits 13 to 20 of the product, so the pattern repeats every 2 MiB, while
  // neighbouring 1 MiB chunks differ in the top bit of each byte. Hashing one chunk twice in place
  // of the next would change the sum.
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  Entry entry = liveOf("live", "IMG_1.HEIC", "IMG_1.MOV", true);
  entry.bytes = big;
  entry.subtypeBytes = big.left(3 * (1 << 20) + 17);  // not a whole number of chunks
  library->addAsset(entry);
  library->addAsset(assetOf("still", PhotoAssetType::image, "a.jpg"));

  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath(QStringLiteral("part.bin"));
  {
    // The inner block closes the file, and so flushes it, before the other process reads it.
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(big), big.size());
  }
  // The expected hash comes from the system's sha256sum, which must be on the path, so the source
  // is not compared with its own hashing code. The first 64 characters of the output are the hex
  // digest.
  QProcess sum;
  sum.start(QStringLiteral("sha256sum"), {file});
  ASSERT_TRUE(sum.waitForFinished(60000));
  const QString expected = QString::fromLatin1(sum.readAllStandardOutput().left(64));
  ASSERT_EQ(expected.size(), 64);
  EXPECT_EQ(test::runTask(source->checksum("live", BackupPartKind::still)), expected);

  std::unique_ptr<ChunkStream> stream = test::runTask(source->bytes("live", BackupPartKind::motion));
  QByteArray streamed;
  int chunks = 0;
  while (std::optional<QByteArray> chunk = test::runTask(stream->next())) {
    EXPECT_LE(chunk->size(), PhotoLibraryAssetSource::kChunkBytes);
    streamed += *chunk;
    ++chunks;
  }
  // 3 MiB and 17 bytes make three full chunks and a last one of 17 bytes.
  EXPECT_EQ(chunks, 4);
  EXPECT_EQ(streamed, entry.subtypeBytes);

  // A missing asset already fails bytes() itself, before a stream exists to read from.
  EXPECT_THROW(test::runTask(source->bytes("missing", BackupPartKind::still)), AssetNotFound);
  EXPECT_THROW(test::runTask(source->checksum("missing", BackupPartKind::still)), AssetNotFound);
  try {
    // The asset exists but has no such part, which gives AssetUnreadable and not AssetNotFound.
    test::runTask(source->checksum("still", BackupPartKind::motion));  // no video to it
    ADD_FAILURE() << "hashed a missing part";
  } catch (const AssetUnreadable& e) {
    EXPECT_EQ(e.text(), QStringLiteral("AssetUnreadable: still"));
  }
}

// The 400 by 200 picture is scaled by a quarter to fit 100 by 100 and keeps its shape, giving 100
// by 50. FF D8 is the marker a JPEG starts with. A missing asset gives no thumbnail instead of an
// exception.
TEST(MemoryPhotoLibrary, ThumbnailsAreJpegFittingTheAskedSize) {
  MemoryPhotoLibrary library;
  Entry entry = assetOf("photo", PhotoAssetType::image, "a.jpg");
  entry.picture = QImage(400, 200, QImage::Format_RGB32);
  entry.picture.fill(Qt::darkGreen);
  library.addAsset(entry);
  const std::optional<QByteArray> jpeg =
      test::runTask(library.thumbnail("photo", QSize(100, 100), ThumbnailFormat::jpeg));
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
  EXPECT_EQ(QImage::fromData(*jpeg).size(), QSize(100, 50));
  EXPECT_EQ(test::runTask(library.thumbnail("missing", QSize(100, 100), ThumbnailFormat::jpeg)), std::nullopt);
}

// The module's album list and measures: made on first watch, kept, made again after an
// invalidation, their failures as text.
TEST(PhoneBackupModule, AlbumMeasuresAreKeptUntilInvalidatedAndFailuresBecomeText) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  auto library = std::make_shared<MemoryPhotoLibrary>();
  library->addAsset(assetOf("photo", PhotoAssetType::image, "a.jpg", 1000));
  library->addAlbum({"a1", "First"}, {"photo"});
  PhoneBackupModule module(PhoneBackupDeps{.storage = std::make_shared<MemorySecureStorage>(),
                                           .applicationSupportDir = [folder] { return folder; },
                                           .photoLibrary = library});
  {
    // The watch ends with this block, so the later one finds a measure that was kept while nobody
    // watched it.
    auto measure = module.albumMeasure().watch("a1");
    EXPECT_EQ(test::runTask(measure->value()), (AlbumMeasure{1, 1000, 0, 0, 0}));
    EXPECT_TRUE(measure->state().hasMeasure());
    EXPECT_EQ(measure->state().plannedBytes(), 1000);
  }
  test::drainEvents();
  // None of these changes reaches the module by itself: the next watch still reports 1 item until
  // invalidate() is called.
  library->entry("photo")->recordedSize = 3000;
  library->addAsset(assetOf("second", PhotoAssetType::image, "b.jpg", 5));
  library->appendToAlbum("a1", "second");
  auto kept = module.albumMeasure().watch("a1");
  EXPECT_EQ(test::runTask(kept->value()).itemCount, 1);  // cached
  module.albumMeasure().invalidate("a1");
  // The new build sees both assets, but the first one's size is the stored 1000 and not 3000, so
  // the sum is 1000 + 5.
  EXPECT_EQ(test::runTask(kept->value()), (AlbumMeasure{2, 1005, 0, 0, 0}));  // the ledger kept 1000

  auto albums = module.phoneAlbums().watch();
  EXPECT_EQ(test::runTask(albums->value()), QList<AlbumInfo>({{"a1", "First"}}));
  library->setAccess(PhotoAccess::restricted);
  // The album list has no key to choose by, so std::monostate stands in that place. The same watch
  // then yields the failure twice: thrown from value(), and as text in its state.
  module.phoneAlbums().invalidate(std::monostate{});
  EXPECT_THROW(test::runTask(albums->value()), BackupPermissionDenied);
  EXPECT_FALSE(albums->state().isLoading);
  EXPECT_EQ(albums->state().errorText, QStringLiteral("BackupPermissionDenied: Camera roll permission denied"));
}

}  // namespace
}  // namespace lk
