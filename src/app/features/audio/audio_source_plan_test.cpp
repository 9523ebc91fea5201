/*
 * Checks the audio source planning with tables of inputs and expected results. Each row is passed
 * straight to the planning function, so no engine, handler or NAS is involved. The two builders
 * make sources with just a path or just a URI, which keeps the cases apart. The bearer header is
 * checked on its own, with and without a token.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "features/audio/audio_source_plan.h"

namespace lk {
namespace {

LocalSource pathSource(const QString& path) {
  LocalSource source;
  source.path = path;
  return source;
}

LocalSource uriSource(const QString& uri) {
  LocalSource source;
  source.uri = QUrl(uri);
  return source;
}

// The two content rows differ only in installedApp and expect the same result: a local source is
// never delegated, and its URI is held either way. The path row shows that a path alone gives no
// held address.
TEST(AudioSourcePlanTest, TheStartHoldsOnlyUrisAndDelegatesOnlyWithoutALocalSource) {
  const struct {
    std::optional<LocalSource> source;
    bool installedApp;
    std::optional<QString> held;
    bool delegating;
  } cases[] = {
      {std::nullopt, true, std::nullopt, true},
      {std::nullopt, false, std::nullopt, false},
      {pathSource("/music/a.mp3"), true, std::nullopt, false},
      {uriSource("content://media/7"), true, QStringLiteral("content://media/7"), false},
      {uriSource("content://media/7"), false, QStringLiteral("content://media/7"), false},
  };
  for (const auto& c : cases) {
    const AudioScreenStart start = planAudioScreenStart(c.source, c.installedApp);
    EXPECT_EQ(start.heldAddress, c.held);
    EXPECT_EQ(start.delegating, c.delegating);
  }
}

// The delegating flag is given by the row instead of coming from planAudioScreenStart. The two
// path rows show that localSong follows installedApp while the kind stays LocalFile.
TEST(AudioSourcePlanTest, TheSourceFollowsTheOrderOfTheCases) {
  const struct {
    const char* name;
    bool delegating;
    std::optional<LocalSource> source;
    std::optional<QString> offline;
    bool installedApp;
    AudioSourceKind kind;
    QString url;
    bool localSong;
  } cases[] = {
      {"delegating", true, std::nullopt, std::nullopt, true, AudioSourceKind::InstalledApp, "", false},
      {"uri", false, uriSource("content://media/7"), std::nullopt, true, AudioSourceKind::Uri, "content://media/7",
       false},
      {"path on the desktop", false, pathSource("/music/a b.mp3"), std::nullopt, true, AudioSourceKind::LocalFile,
       "file:///music/a b.mp3", true},
      {"path elsewhere", false, pathSource("/music/a.mp3"), std::nullopt, false, AudioSourceKind::LocalFile,
       "file:///music/a.mp3", false},
      {"offline copy", false, std::nullopt, QStringLiteral("/cache/x.mp3"), false, AudioSourceKind::LocalFile,
       "file:///cache/x.mp3", false},
      {"the NAS", false, std::nullopt, std::nullopt, false, AudioSourceKind::NasStream, "", false},
  };
  for (const auto& c : cases) {
    const AudioSourcePlan plan = planAudioSource(c.delegating, c.source, c.offline, c.installedApp);
    EXPECT_EQ(plan.kind, c.kind) << c.name;
    // Both sides are parsed by QUrl, so the check compares addresses rather than the exact text of
    // plan.url.
    EXPECT_EQ(QUrl(plan.url), QUrl(c.url)) << c.name;
    EXPECT_EQ(plan.localSong, c.localSong) << c.name;
  }
}

// A missing token still yields the Authorization entry, with the scheme and its trailing space but
// nothing after it.
TEST(AudioSourcePlanTest, TheBearerHeaderIsTheOnlyOneAndMayBeEmpty) {
  EXPECT_EQ(audioBearerHeaders(QStringLiteral("t0k")), (PlayerHeaders{{"Authorization", "Bearer t0k"}}));
  EXPECT_EQ(audioBearerHeaders(std::nullopt), (PlayerHeaders{{"Authorization", "Bearer "}}));
}

}  // namespace
}  // namespace lk
