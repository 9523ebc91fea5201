/*
 * Checks how a registered local file becomes a token, a session and finally a plan of viewers. The
 * registry tests register files, then read them back by token or as a batch; the plan tests feed
 * such a batch to planLocalOpen and compare the images, sources and steps that come out. Each test
 * builds its own registry, so no state passes between them, and file ids are expected in the form
 * "local:" plus the token.
 */
#include "features/open/local/local_open_registry.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "features/open/local/local_open_plan.h"

namespace lk {
namespace {

// Only the path is set, so address() of such a source is the path itself and two calls with equal
// text name the same file.
LocalSource pathSource(const QString& path) { return LocalSource{path, std::nullopt, std::nullopt}; }

// Fixed to UTC so that the expected times do not depend on the time zone of the machine running
// the tests.
QDateTime at(int hour) { return QDateTime(QDate(2026, 3, 7), QTime(hour, 0), Qt::UTC); }

TEST(LocalOpenRegistry, TokensAre32LowerHexDigitsAndDifferPerAddress) {
  LocalOpenRegistry registry;
  const QString a = registry.registerFile(pathSource("/home/ana/a.jpg"), "image/jpeg", at(1), "a.jpg", 10);
  const QString b = registry.registerFile(pathSource("/home/ana/b.jpg"), "image/jpeg", at(1), "b.jpg", 10);
  // The anchors make the count exact: without them a longer text that merely contains 32 hex
  // digits would match too.
  const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
  EXPECT_TRUE(hex.match(a).hasMatch()) << a.toStdString();
  EXPECT_TRUE(hex.match(b).hasMatch()) << b.toStdString();
  EXPECT_NE(a, b);
}

// The second registration changes the MIME type, time, name and size but not the path. The token
// must stay, while the entry must show the later values: 250 bytes and "clip2.mp4", not 100 and
// "clip.mp4".
TEST(LocalOpenRegistry, TheSamePathKeepsItsTokenWithAFreshReadOnlyEntry) {
  LocalOpenRegistry registry;
  const QString first = registry.registerFile(pathSource("/home/ana/clip.mp4"), "video/mp4", at(1), "clip.mp4", 100);
  const QString again = registry.registerFile(pathSource("/home/ana/clip.mp4"), "video/webm", at(2), "clip2.mp4", 250);
  ASSERT_EQ(first, again);
  const std::optional<LocalOpenSession> session = registry.session(again);
  // Stops the test here when there is no session, since the next line dereferences the optional.
  ASSERT_TRUE(session);
  const FileEntry& entry = session->entry;
  EXPECT_EQ(entry.id, "local:" + again);
  EXPECT_EQ(entry.name, "clip2.mp4");
  EXPECT_EQ(entry.sizeBytes, 250);
  EXPECT_EQ(entry.updatedAt, at(2));
  EXPECT_EQ(entry.mimeType, QStringLiteral("video/webm"));
  EXPECT_EQ(entry.version, 1);
  EXPECT_FALSE(entry.isFolder());
  EXPECT_EQ(entry.capabilities, FileCapabilities::none());
  EXPECT_FALSE(entry.favourite);
  // One expectation covers the whole group: a single optional that holds a value makes the
  // expression true and fails the test.
  EXPECT_FALSE(entry.parentId || entry.driveId || entry.indexState || entry.checksum || entry.storageKind ||
               entry.e2eeMeta);
}

TEST(LocalOpenRegistry, AddressFallsBackFromPathToAddressTextToUri) {
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the commas inside them.
  EXPECT_EQ((LocalSource{"/p", QUrl("content://x/1"), "addr"}.address()), "/p");
  EXPECT_EQ((LocalSource{std::nullopt, QUrl("content://x/1"), "addr"}.address()), "addr");
  EXPECT_EQ((LocalSource{std::nullopt, QUrl("content://x/1"), std::nullopt}.address()), "content://x/1");
}

TEST(LocalOpenRegistry, BatchOfGivesTheBatchOrTheTokenAlone) {
  LocalOpenRegistry registry;
  const QString a = registry.registerFile(pathSource("/a.jpg"), "image/jpeg", at(1), "a.jpg", 1);
  const QString b = registry.registerFile(pathSource("/b.mp4"), "video/mp4", at(1), "b.mp4", 1);
  const QString outside = registry.registerFile(pathSource("/c.mp3"), "audio/mpeg", at(1), "c.mp3", 1);
  // The order is deliberately not the order of registration, and "0000" is too short to be a token
  // the registry gave out.
  QList<QString> batch{b, "0000", a};
  registry.setBatch(batch);
  batch.clear();  // the registry keeps its own copy

  const auto ids = [](const QList<LocalOpenSession>& sessions) {
    QStringList out;
    for (const LocalOpenSession& s : sessions) out << s.entry.id;
    return out;
  };
  // Asking through a, the last of the batch, still gives the whole batch in its own order: b, then
  // a, with the unknown "0000" dropped.
  EXPECT_EQ(ids(registry.batchOf(a)), (QStringList{"local:" + b, "local:" + a}));
  EXPECT_EQ(ids(registry.batchOf(outside)), QStringList{"local:" + outside});
  EXPECT_TRUE(registry.batchOf("ffff").isEmpty());
  EXPECT_FALSE(registry.session("ffff"));
}

TEST(LocalOpenPlan, ImagesShareOneViewerAndOtherKindsStackInBatchOrder) {
  LocalOpenRegistry registry;
  // A braced list is evaluated from left to right, so tokens[0] is 1.jpg and tokens[4] is
  // song.mp3; the expectations below rely on these positions.
  const QList<QString> tokens{
      registry.registerFile(pathSource("/1.jpg"), "image/jpeg", at(1), "1.jpg", 1),
      registry.registerFile(pathSource("/notes.xyz"), "application/octet-stream", at(1), "notes.xyz", 1),
      registry.registerFile(pathSource("/clip.mp4"), "video/mp4", at(1), "clip.mp4", 1),
      registry.registerFile(pathSource("/2.png"), "image/png", at(1), "2.png", 1),
      registry.registerFile(pathSource("/song.mp3"), "audio/mpeg", at(1), "song.mp3", 1),
  };
  registry.setBatch(tokens);
  const LocalOpenPlan plan = planLocalOpen(registry.batchOf(tokens.first()));

  ASSERT_EQ(plan.images.size(), 2);
  EXPECT_EQ(plan.images[0].name, "1.jpg");
  EXPECT_EQ(plan.images[1].name, "2.png");
  EXPECT_EQ(plan.sources.size(), 4);  // the file of kind none is left out
  EXPECT_FALSE(plan.sources.contains("local:" + tokens[1]));
  EXPECT_EQ(plan.sources.value("local:" + tokens[2]).path, QStringLiteral("/clip.mp4"));
  // 2.png adds no step of its own: the single image step carries the id of the first image, 1.jpg,
  // and the video and audio steps follow in batch order.
  const QList<LocalViewerStep> expected{{OpenKind::image, "local:" + tokens[0]},
                                        {OpenKind::video, "local:" + tokens[2]},
                                        {OpenKind::audio, "local:" + tokens[4]}};
  EXPECT_EQ(plan.steps, expected);
}

// Covers two ways to an empty plan: a registered file whose type and extension lead to no viewer,
// and a batch without files.
TEST(LocalOpenPlan, NothingViewableGivesAnEmptyPlan) {
  LocalOpenRegistry registry;
  const QString token = registry.registerFile(pathSource("/x.xyz"), "application/x-thing", at(1), "x.xyz", 1);
  EXPECT_TRUE(planLocalOpen(registry.batchOf(token)).isEmpty());
  EXPECT_TRUE(planLocalOpen({}).isEmpty());
}

}  // namespace
}  // namespace lk
