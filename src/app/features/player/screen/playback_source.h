#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "features/open/local/local_open_registry.h"
#include "features/player/player_platform.h"
#include "features/player/screen/playback_screen_deps.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// What a playback screen fixes when it starts: the address whose access it holds (a
// local source with a URI only) and whether the file goes to the installed app.
struct PlaybackScreenStart {
  std::optional<QString> heldAddress;
  bool delegating = false;
};
PlaybackScreenStart planPlaybackStart(const std::optional<LocalSource>& source, bool opensInInstalledApp);

// Where a file that plays here plays from, once its entry is known.
enum class PlaybackSourceKind {
  Uri,        // the local source's URI as it stands
  LocalFile,  // the file URI of a local path or an offline copy
  NasStream,  // the NAS content URL with that NAS's bearer
};
struct PlaybackSource {
  PlaybackSourceKind kind = PlaybackSourceKind::NasStream;
  QString url;  // a NAS stream's is filled in by resolvePlaybackSource
  std::optional<PlayerHeaders> headers;
  bool localSong = false;  // a local file on the desktop: it becomes the local song
};
// offlinePath: the offline copy, asked only when the source has no path (the resolver
// answers none while online).
PlaybackSource planPlaybackSource(const std::optional<LocalSource>& source, const std::optional<QString>& offlinePath,
                                  bool opensInInstalledApp);

// The one header of a NAS stream: "Bearer " and the token of that NAS, or nothing.
PlayerHeaders bearerHeaders(const std::optional<QString>& token);

// A screen that would hand its file over: hands it to the installed application
// (while shown() holds) and answers true, or answers false when that application is
// this program and the file plays here instead.
QCoro::Task<bool> handOverUnlessPlaysHere(PlaybackScreenDeps deps, FileEntry entry, std::function<bool()> shown);

// The local source of the file in the scope, else its offline copy, else its NAS's
// content URL with that NAS's own token. Reads only its own copies once started.
QCoro::Task<PlaybackSource> resolvePlaybackSource(PlaybackScreenDeps deps, std::optional<ViewerScope> scope,
                                                  FileEntry entry);

}  // namespace lk
