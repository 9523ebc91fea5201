/*
 * Checks that a remembered song can bring its viewer scope back after another file was viewed, and
 * that clearing signals only a real change.
 */
#include <gtest/gtest.h>

#include "features/audio/local_song_controller.h"

namespace lk {
namespace {

FileEntry song(const QString& id, const QString& name) {
  FileEntry entry;
  entry.id = id;
  entry.name = name;
  return entry;
}

TEST(LocalSongControllerTest, RestoresTheSongsOwnScopeAfterAnotherWasSet) {
  LocalSongController songs;
  ViewerScopeController scopes;
  EXPECT_FALSE(songs.restoreScope(scopes));
  EXPECT_FALSE(scopes.scope().has_value());

  LocalSource source;
  source.path = QStringLiteral("/music/b.mp3");
  const QList<FileEntry> files{song("local:1", "a.mp3"), song("local:2", "b.mp3")};
  // The song keeps its own copy of this scope, so later changes in the scope controller do not
  // reach it.
  const ViewerScope started = scopes.set(files, 1, QStringLiteral("nas-2"), {{QStringLiteral("local:2"), source}});
  songs.set({files[1], started});
  EXPECT_TRUE(songs.hasSong());
  EXPECT_EQ(songs.name(), QStringLiteral("b.mp3"));
  EXPECT_EQ(songs.fileId(), QStringLiteral("local:2"));

  // This scope differs in files and index and names no NAS or local source, so the checks below
  // pass only if all four parts are restored.
  scopes.set({song("n1", "photo.jpg")}, 0);
  ASSERT_TRUE(songs.restoreScope(scopes));
  ASSERT_TRUE(scopes.scope().has_value());
  EXPECT_EQ(scopes.scope()->files.size(), 2);
  EXPECT_EQ(scopes.scope()->index, 1);
  EXPECT_EQ(scopes.scope()->nasId, QStringLiteral("nas-2"));
  EXPECT_EQ(localSourceIn(scopes.scope(), QStringLiteral("local:2")), source);
}

TEST(LocalSongControllerTest, ClearForgetsTheSongOnceAndSaysSo) {
  LocalSongController songs;
  int changed = 0;
  QObject::connect(&songs, &LocalSongController::songChanged, [&] { ++changed; });
  songs.clear();  // nothing to forget
  EXPECT_EQ(changed, 0);
  songs.set({song("local:1", "a.mp3"), ViewerScope{}});
  songs.clear();
  // One signal from set and one from the second clear; the clear without a song added none.
  EXPECT_EQ(changed, 2);
  EXPECT_FALSE(songs.hasSong());
  EXPECT_EQ(songs.name(), QString());
}

}  // namespace
}  // namespace lk
