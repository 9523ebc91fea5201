/*
 * Pins down the sample folder's contents and its edge cases, then checks that the backup module
 * hands out the folder source it was given. Other tests can lean on these fixed names, sizes and
 * checksums. Streams are read through a small coroutine that joins the chunks until the end mark.
 */
#include "features/phone_backup/phone_folder_source.h"

#include <gtest/gtest.h>

#include "core/storage/memory_secure_storage.h"
#include "core/utils/sha256.h"
#include "features/phone_backup/phone_backup_module.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Takes the source by shared pointer so the coroutine keeps it alive while suspended. The loop
// stops at nullopt, the stream's end mark, not at an empty chunk.
QCoro::Task<QByteArray> readAll(std::shared_ptr<PhoneFolderSource> source, QString folderId, QString path) {
  std::unique_ptr<ChunkStream> stream = co_await source->bytes(folderId, path);
  QByteArray out;
  while (true) {
    std::optional<QByteArray> chunk = co_await stream->next();
    if (!chunk) break;
    out += *chunk;
  }
  co_return out;
}

TEST(FakePhoneFolderSource, OffersTheSampleFolderAndItsThreeFiles) {
  auto source = std::make_shared<FakePhoneFolderSource>();
  const std::optional<PhoneFolderPick> picked = test::runTask(source->pick());
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (PhoneFolderPick{QStringLiteral("fake-folder"), QStringLiteral("Invoices"), 3, 3000}));
  const QList<PhoneFolderFile> expected{{QStringLiteral("2025/jan.pdf"), 1200},
                                        {QStringLiteral("2025/feb.pdf"), 1300},
                                        {QStringLiteral("notes.txt"), 500}};
  EXPECT_EQ(test::runTask(source->list(QStringLiteral("fake-folder"))), expected);
  // Listing ignores the folder id; only isStillAccessible looks at it.
  EXPECT_EQ(test::runTask(source->list(QStringLiteral("any other"))), expected);
  // Picked, listed and read alike: the pick's count and total are the list's.
  qint64 total = 0;
  for (const PhoneFolderFile& file : expected) total += file.sizeBytes;
  EXPECT_EQ(total, picked->totalBytes);

  // The id is compared exactly, so an empty one and one that differs only in case are both
  // refused.
  for (const auto& [id, accessible] : {std::pair{"fake-folder", true}, std::pair{"other-folder", false},
                                       std::pair{"", false}, std::pair{"Fake-Folder", false}})
    EXPECT_EQ(test::runTask(source->isStillAccessible(QString::fromLatin1(id))), accessible) << id;
  test::runTask(source->releaseFolder(QStringLiteral("fake-folder")));
  // Giving up access changes nothing for this source: the answer after releaseFolder is the same
  // as before it.
  EXPECT_TRUE(test::runTask(source->isStillAccessible(QStringLiteral("fake-folder"))));
}

TEST(FakePhoneFolderSource, FilesReadAsOneChunkOfZerosAndAnUnlistedPathFails) {
  auto source = std::make_shared<FakePhoneFolderSource>();
  const QByteArray zeros(500, '\0');
  const QByteArray expected = Sha256::hashHex(zeros);
  // The same checksum at every read.
  for (int round = 0; round < 3; ++round) {
    const QByteArray notes = test::runTask(readAll(source, QStringLiteral("fake-folder"), QStringLiteral("notes.txt")));
    EXPECT_EQ(notes, zeros);
    EXPECT_EQ(Sha256::hashHex(notes), expected);
  }
  // Both hashes above come from the same Sha256 class and would agree even if it were wrong. The
  // fixed digest of 500 zero bytes checks the class itself.
  EXPECT_EQ(expected, QByteArray("e6304a473c65ecd0ccffbd2f5925a8f51c44b11f59b66cfcc055e4bb911b8fa0"));
  std::unique_ptr<ChunkStream> jan = test::runTask(source->bytes(QStringLiteral("x"), QStringLiteral("2025/jan.pdf")));
  const std::optional<QByteArray> first = test::runTask(jan->next());
  // The first chunk already holds all 1200 bytes, so the second call must report the end. The
  // folder id "x" shows that reading does not check it.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1200);
  EXPECT_FALSE(test::runTask(jan->next()));
  // Near misses of listed paths: the folder part missing, a slash too many at the end or the
  // start, other case, and nothing at all. None may be normalised into a match.
  for (const char* path : {"jan.pdf", "2025/jan.pdf/", "/notes.txt", "NOTES.TXT", ""})
    EXPECT_THROW(test::runTask(source->bytes(QStringLiteral("fake-folder"), QString::fromLatin1(path))),
                 FolderSourceStateError)
        << path;
}

TEST(FakePhoneFolderSource, TheModuleKeepsTheOneItIsGiven) {
  auto given = std::make_shared<FakePhoneFolderSource>();
  PhoneBackupModule module(PhoneBackupDeps{.storage = std::make_shared<MemorySecureStorage>(),
                                           .applicationSupportDir = [] { return QString(); },
                                           .photoLibrary = nullptr,
                                           .mainClient = {},
                                           .timers = nullptr,
                                           .folderSource = given});
  // Compares pointers, so a copy or a new source per call would fail, not just a different kind of
  // source.
  EXPECT_EQ(module.phoneFolderSource(), given);
  EXPECT_EQ(module.phoneFolderSource(), module.phoneFolderSource());
}

}  // namespace
}  // namespace lk
