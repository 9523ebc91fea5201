/*
 * Runs the cache service against a fake NAS and a real folder tree, and checks the returned paths,
 * the files left on disk, the number of requests and the kept keys. settle turns the failures
 * expected of a fetch into text, so that a test can compare them as values; other exceptions pass
 * through it. Fake files with small chunks, a hold or a drop bring a download to a chosen point,
 * and the fixture's clock makes file times predictable.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "features/open/cache/open_cache_service.h"
#include "features/open/cache/open_cache_test_fixture.h"

namespace lk {
namespace {

namespace fk = fakes;

using test::OpenCacheFixture;

// settle fills one of the two: path on success, failure otherwise.
struct Outcome {
  std::optional<QString> path;
  std::string failure;  // the exception's type-ish text
};

QCoro::Task<Outcome> settle(QCoro::Task<QString> task) {
  Outcome out;
  try {
    QString path = co_await std::move(task);
    out.path = path;
  } catch (const OpenCancelled& e) {
    out.failure = e.what();
  } catch (const NotAPdfException& e) {
    out.failure = e.what();
  } catch (const OpenTooLargeException& e) {
    out.failure = e.what();
  } catch (const ApiException& e) {
    out.failure = "ApiException " + e.code().toStdString();
  }
  co_return out;
}

// Both fetches run at once; the first is settled before the second is awaited.
QCoro::Task<std::pair<Outcome, Outcome>> both(QCoro::Task<QString> first, QCoro::Task<QString> second) {
  // QCoro tasks start when they are created, so both fetches are already under way here and
  // awaiting them in turn does not put them in sequence.
  auto a = settle(std::move(first));
  auto b = settle(std::move(second));
  Outcome one = co_await std::move(a);
  Outcome two = co_await std::move(b);
  co_return std::make_pair(one, two);
}

struct Progress {
  std::vector<std::pair<qint64, qint64>> seen;
  // The lambda captures this, so the Progress must outlive the fetch that it listens to.
  OpenCacheService::ProgressListener listener() {
    return [this](qint64 received, qint64 total) { seen.emplace_back(received, total); };
  }
};

// Chunks of 1 KiB, the body held after bytes until released.
fk::FakeFile heldAfter(int64_t bytes) {
  fk::FakeFile held;
  held.chunkBytes = 1024;
  held.holdAfterBytes = bytes;
  return held;
}

OpenCacheService::ProgressListener cancelOnFirstChunk(OpenCacheCancel cancel) {
  // The captured copy has to act on the same token as the waiter's own, and mutable is needed
  // because cancel() is not const.
  return [cancel](qint64, qint64) mutable { cancel.cancel(); };
}

class OpenCacheServiceTest : public OpenCacheFixture {
public:
  // The default cancel is a new token that nothing triggers, so such a fetch ends only by itself.
  Outcome fetch(const FileEntry& entry, OpenCacheCancel cancel = {}, OpenCacheService::ProgressListener l = {}) {
    return run(settle(service_->fetch(entry, cancel, std::nullopt, std::move(l))));
  }
  QString stampFolderOf(const QString& documentPath) const { return QFileInfo(documentPath).path(); }
};

TEST(OpenCacheNamesTest, SafeIdsMarkersAndKeys) {
  struct Case {
    QString id;
    QString safe;
  };
  // In the last case none of the four characters survives: two dots, a slash and an accented
  // letter give four underscores. The empty id must still give a usable folder name.
  for (const Case& c : {Case{QStringLiteral("a/b c"), QStringLiteral("a_b_c")}, Case{QString(), QStringLiteral("_")},
                        Case{QStringLiteral("Az09_-"), QStringLiteral("Az09_-")},
                        Case{QStringLiteral("../é"), QStringLiteral("____")}}) {
    EXPECT_EQ(openCacheSafeId(c.id), c.safe) << c.id.toStdString();
  }
  FileEntry entry;
  entry.id = QStringLiteral("a/b c");
  entry.checksum = QStringLiteral("abc");
  EXPECT_EQ(openCacheMarker(entry), QStringLiteral("sum:abc"));
  EXPECT_EQ(openCacheKey(entry), QStringLiteral("a_b_c/sum:abc"));
  // A checksum that is present but empty must fall back to size and time, just as the missing one
  // further down does. 1000 ms after the epoch is written as 1000000 µs.
  entry.checksum = QString();
  entry.sizeBytes = 10;
  entry.updatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
  EXPECT_EQ(openCacheMarker(entry), QStringLiteral("stat:10:1000000"));
  entry.checksum.reset();
  // The same instant in another zone is the same version.
  entry.updatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC).toOffsetFromUtc(3600);
  EXPECT_EQ(openCacheMarker(entry), QStringLiteral("stat:10:1000000"));
  // The NAS's microseconds are kept, whatever the zone it wrote.
  for (const char* written : {"1970-01-01T00:00:01.000123Z", "1970-01-01T02:00:01.000123456+02:00"}) {
    // Both texts name one instant: 02:00:01 at +02:00 is 00:00:01 UTC. The 456 ns beyond the
    // microsecond are cut off, so both give 1000123.
    const QJsonObject json{{QStringLiteral("id"), QStringLiteral("f")},
                           {QStringLiteral("size_bytes"), 10},
                           {QStringLiteral("updated_at"), QString::fromLatin1(written)}};
    EXPECT_EQ(openCacheMarker(FileEntry::fromJson(json)), QStringLiteral("stat:10:1000123")) << written;
  }
}

TEST_F(OpenCacheServiceTest, AListingOverTheLimitFailsBeforeAnyRequest) {
  // The body has just 1000 bytes while the listing claims one byte more than the default limit, so
  // only the check on the listing can fail this fetch.
  const FileEntry entry = putGenerated("big", 1000, true, {}, 536'870'913);
  EXPECT_EQ(fetch(entry).failure, "OpenTooLargeException: over 536870912 bytes");
  EXPECT_EQ(getsOf("big"), 0);
  // Even the root folder is missing, because the size is tested before any disk work.
  EXPECT_FALSE(QFileInfo::exists(root_));
}

TEST_F(OpenCacheServiceTest, AtTheLimitABodyDownloadsAndOneByteMoreFailsWhileStreaming) {
  OpenCacheLimits limits;
  limits.maxFileBytes = 64 * 1024;
  service_ = makeService(limits);
  fk::FakeFile chunked;
  chunked.chunkBytes = 8 * 1024;

  // The listed size and the body both equal the limit, so this covers the boundary of the listing
  // check and of the streaming check at once.
  const Outcome exact = fetch(putGenerated("exact", 64 * 1024, true, chunked));
  ASSERT_TRUE(exact.path) << exact.failure;
  EXPECT_EQ(QFileInfo(*exact.path).size(), 64 * 1024);

  // Listed small, it grows past the limit on the wire.
  const Outcome over = fetch(putGenerated("over", 64 * 1024 + 1, true, chunked, 100));
  // The listing of 100 bytes passes the first check, so a request is made; the ninth chunk, a
  // single byte, then goes over the limit.
  EXPECT_EQ(over.failure, "OpenTooLargeException: over 65536 bytes");
  EXPECT_EQ(getsOf("over"), 1);
  EXPECT_EQ(foldersIn(root_ + QStringLiteral("/over")), QStringList());
  const QStringList left = filesUnderRoot();
  // The two files are the first fetch's document and its marker; the failed fetch has left neither
  // a file nor a stamp folder.
  EXPECT_EQ(left.size(), 2);
  for (const QString& file : left) EXPECT_TRUE(file.startsWith(QStringLiteral("exact/"))) << file.toStdString();
}

TEST_F(OpenCacheServiceTest, TwoFetchesOfOneVersionShareOneDownload) {
  fk::FakeFile chunked;
  chunked.chunkBytes = 4096;
  const FileEntry entry = putGenerated("shared", 32 * 1024, true, chunked);
  Progress first;
  Progress second;
  // Both calls are made before either is awaited, so the second finds the first one's record
  // instead of a kept copy.
  const auto [one, two] = run(both(service_->fetch(entry, {}, std::nullopt, first.listener()),
                                   service_->fetch(entry, {}, std::nullopt, second.listener())));
  ASSERT_TRUE(one.path) << one.failure;
  ASSERT_TRUE(two.path) << two.failure;
  EXPECT_EQ(*one.path, *two.path);
  EXPECT_EQ(getsOf("shared"), 1);
  ASSERT_FALSE(first.seen.empty());
  ASSERT_FALSE(second.seen.empty());
  EXPECT_EQ(first.seen.back(), std::make_pair(qint64(32 * 1024), qint64(32 * 1024)));
  // Each listener sees the final count, although only one request feeds them both.
  EXPECT_EQ(second.seen.back(), first.seen.back());
  EXPECT_TRUE(service_->keptKeys().contains(openCacheKey(entry)));
  QFile file(*one.path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5) == "%PDF-");
  // The marker lies beside the document, under its name plus ".version", and holds the text that
  // openCacheMarker gives for the entry.
  QFile marker(*one.path + QStringLiteral(".version"));
  ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
  EXPECT_EQ(marker.readAll(), QByteArray("sum:c1"));
}

TEST_F(OpenCacheServiceTest, ACancellingWaiterLeavesAloneWhileTheDownloadGoesOn) {
  // The body stops at 2048 of 8192 bytes and the cancel comes with the first chunk of 1024, so the
  // download cannot have finished by then.
  const FileEntry entry = putGenerated("two", 8 * 1024, true, heldAfter(2048));
  OpenCacheCancel mine;
  auto a = service_->fetch(entry, mine, std::nullopt, cancelOnFirstChunk(mine));
  // This waiter has a token of its own, so cancelling mine must not reach it.
  auto b = service_->fetch(entry, {}, std::nullopt, {});
  const Outcome left = run(settle(std::move(a)));
  EXPECT_EQ(left.failure, "OpenCancelled");
  // The body is held until released: the other waiter cannot have its path yet.
  EXPECT_FALSE(b.isReady());
  fk::releaseContent(nas_, "two");
  const Outcome stayed = run(settle(std::move(b)));
  ASSERT_TRUE(stayed.path) << stayed.failure;
  EXPECT_EQ(QFileInfo(*stayed.path).size(), 8 * 1024);
  // One request in all shows that the second waiter stayed on the running download and did not
  // start again.
  EXPECT_EQ(getsOf("two"), 1);
}

TEST_F(OpenCacheServiceTest, TheLastWaiterCancellingStopsTheDownloadAndCleansUpFirst) {
  const FileEntry entry = putGenerated("alone", 8 * 1024, true, heldAfter(2048));
  OpenCacheCancel mine;
  // With a single waiter the cancel brings the count to zero, so fetch stops the download and
  // waits for its end before it answers.
  const Outcome out = fetch(entry, mine, cancelOnFirstChunk(mine));
  EXPECT_EQ(out.failure, "OpenCancelled");
  // Checked before anything else runs: the clean-up came before the answer.
  EXPECT_EQ(filesUnderRoot(), QStringList());
  EXPECT_EQ(foldersIn(root_ + QStringLiteral("/alone")), QStringList());
  EXPECT_TRUE(service_->keptKeys().isEmpty());
}

TEST_F(OpenCacheServiceTest, ABodyThatIsNoPdfIsNotKept) {
  // The size is well within the limits, so the missing PDF header is the only thing that can fail
  // this fetch.
  const FileEntry entry = putGenerated("text", 5000, false);
  EXPECT_EQ(fetch(entry).failure, "NotAPdfException");
  EXPECT_EQ(filesUnderRoot(), QStringList());
  EXPECT_EQ(foldersIn(root_ + QStringLiteral("/text")), QStringList());
  EXPECT_TRUE(service_->keptKeys().isEmpty());
  EXPECT_EQ(run(service_->keptCopy(entry)), std::nullopt);
}

TEST_F(OpenCacheServiceTest, ADroppedConnectionPassesTheNasErrorAndCleansUp) {
  fk::FakeFile dropped;
  dropped.chunkBytes = 1024;
  // The connection breaks within the third chunk of 1024 bytes, when the stamp folder and its part
  // file already exist and have to be removed.
  dropped.dropAfterBytes = 3000;
  const FileEntry entry = putGenerated("cut", 8 * 1024, true, dropped);
  const Outcome out = fetch(entry);
  // rfind with position 0 tests for a prefix, which leaves the API's error code open.
  EXPECT_EQ(out.failure.rfind("ApiException", 0), 0u) << out.failure;
  EXPECT_EQ(filesUnderRoot(), QStringList());
  EXPECT_EQ(foldersIn(root_ + QStringLiteral("/cut")), QStringList());
}

TEST_F(OpenCacheServiceTest, AKeptUnchangedFileIsReusedAndMarkedUsed) {
  const FileEntry entry = putGenerated("kept", 4096, true);
  const Outcome first = fetch(entry);
  ASSERT_TRUE(first.path) << first.failure;
  const QString marker = *first.path + QStringLiteral(".version");
  // Three days back makes any touch visible and is still under the default age limit of 604800
  // seconds, which is seven days.
  const QDateTime old = timers_.now().addDays(-3);
  setModified(*first.path, old);
  setModified(marker, old);

  // keptCopy neither downloads nor touches.
  EXPECT_EQ(run(service_->keptCopy(entry)), first.path);
  EXPECT_EQ(modifiedOf(*first.path), old);

  // The clock moves on by a minute, so the times compared below can only come from the second
  // fetch.
  timers_.advance(60'000);
  const Outcome second = fetch(entry);
  EXPECT_EQ(second.path, first.path);
  EXPECT_EQ(getsOf("kept"), 1);
  EXPECT_EQ(modifiedOf(*first.path), timers_.now());
  // The marker must be renewed together with the document.
  EXPECT_EQ(modifiedOf(marker), timers_.now());
}

TEST_F(OpenCacheServiceTest, ANewChecksumGetsANewStampFolderAndTheOldCopyStays) {
  FileEntry entry = putGenerated("changing", 4096, true);
  const Outcome first = fetch(entry);
  ASSERT_TRUE(first.path) << first.failure;
  // Only the checksum changes, yet that makes another key, so neither keptCopy nor fetch may
  // answer with the first copy.
  entry.checksum = QStringLiteral("c2");
  EXPECT_EQ(run(service_->keptCopy(entry)), std::nullopt);
  const Outcome second = fetch(entry);
  ASSERT_TRUE(second.path) << second.failure;
  EXPECT_NE(stampFolderOf(*second.path), stampFolderOf(*first.path));
  // One level up from the stamp folders is the folder of the file id, which both versions share.
  EXPECT_EQ(QFileInfo(stampFolderOf(*second.path)).path(), QFileInfo(stampFolderOf(*first.path)).path());
  EXPECT_TRUE(QFileInfo::exists(*first.path));
  EXPECT_EQ(getsOf("changing"), 2);
  // Both versions stay listed, since the sweep before the second download finds the first copy
  // within the limits.
  EXPECT_EQ(service_->keptKeys(),
            QSet<QString>({QStringLiteral("changing/sum:c1"), QStringLiteral("changing/sum:c2")}));
}

TEST_F(OpenCacheServiceTest, PdfOpenModeIsAlwaysWhole) {
  int asked = 0;
  // The callback would answer true if asked, so a count of zero shows that the mode does not
  // depend on it.
  std::function<QCoro::Task<bool>()> ask = [&asked] {
    ++asked;
    return test::boolTask(true);
  };
  EXPECT_EQ(run(service_->pdfOpenMode(putGenerated("p", 10, true), ask, ask)), PdfOpenMode::whole);
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace lk
