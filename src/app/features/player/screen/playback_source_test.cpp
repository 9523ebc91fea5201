/*
 * Checks, from tables of cases, how a playback screen decides what to do with a file: what it
 * holds and whether it delegates at the start, which source it then plays, and which header
 * carries the token. The planning functions are called directly and their results compared, so no
 * player or fake is set up. The two builders each fill one field of a LocalSource, so a case has a
 * path or a URI, not both.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "features/player/screen/playback_source.h"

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

// A URI is held whether or not installedApp is set, while a path is not held at all. Any local
// source rules delegating out.
TEST(PlaybackSourceTest, TheStartHoldsOnlyUrisAndDelegatesOnlyWithoutALocalSource) {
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
    const PlaybackScreenStart start = planPlaybackStart(c.source, c.installedApp);
    EXPECT_EQ(start.heldAddress, c.held);
    EXPECT_EQ(start.delegating, c.delegating);
  }
}

TEST(PlaybackSourceTest, TheSourceFollowsTheOrderOfTheCases) {
  const struct {
    const char* name;
    std::optional<LocalSource> source;
    std::optional<QString> offline;
    bool installedApp;
    PlaybackSourceKind kind;
    QString url;
    bool localSong;
  } cases[] = {
      {"uri", uriSource("content://media/7"), std::nullopt, true, PlaybackSourceKind::Uri, "content://media/7", false},
      {"path on the desktop", pathSource("/music/a b.mp3"), std::nullopt, true, PlaybackSourceKind::LocalFile,
       "file:///music/a b.mp3", true},
      {"path elsewhere", pathSource("/music/a.mp3"), std::nullopt, false, PlaybackSourceKind::LocalFile,
       "file:///music/a.mp3", false},
      {"offline copy", std::nullopt, QStringLiteral("/cache/x.mp3"), false, PlaybackSourceKind::LocalFile,
       "file:///cache/x.mp3", false},
      {"the NAS", std::nullopt, std::nullopt, false, PlaybackSourceKind::NasStream, "", false},
  };
  for (const auto& c : cases) {
    const PlaybackSource plan = planPlaybackSource(c.source, c.offline, c.installedApp);
    EXPECT_EQ(plan.kind, c.kind) << c.name;
    // Comparing as QUrl rather than as text lets the space in "a b.mp3" match whether the plan
    // writes it as a space or as %20.
    EXPECT_EQ(QUrl(plan.url), QUrl(c.url)) << c.name;
    EXPECT_EQ(plan.localSong, c.localSong) << c.name;
  }
}

TEST(PlaybackSourceTest, TheBearerHeaderIsTheOnlyOneAndMayBeEmpty) {
  EXPECT_EQ(bearerHeaders(QStringLiteral("t0k")), (PlayerHeaders{{"Authorization", "Bearer t0k"}}));
  // A missing token still yields the header, with nothing after "Bearer ".
  EXPECT_EQ(bearerHeaders(std::nullopt), (PlayerHeaders{{"Authorization", "Bearer "}}));
}

}  // namespace
}  // namespace lk
