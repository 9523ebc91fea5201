/*
 * Chooses where a file plays from: a local URI, then a local path, then an offline copy, then the
 * NAS. The plan functions only decide from the values given, while the coroutines wait for the
 * answers those decisions need. Only a NAS stream gets headers.
 */
#include "features/player/screen/playback_source.h"

#include <QUrl>

namespace lk {

PlaybackScreenStart planPlaybackStart(const std::optional<LocalSource>& source, bool opensInInstalledApp) {
  PlaybackScreenStart start;
  if (source && source->uri) start.heldAddress = source->address();
  // A source with only a path holds no address, yet still keeps the file from being handed over.
  start.delegating = opensInInstalledApp && !source;
  return start;
}

QCoro::Task<bool> handOverUnlessPlaysHere(PlaybackScreenDeps deps, FileEntry entry, std::function<bool()> shown) {
  bool here = false;
  if (deps.playsHere) here = co_await deps.playsHere(entry);
  if (here) co_return false;
  // shown() is asked after the wait, as the screen may have closed meanwhile. The answer is true
  // even then, so the file does not start here.
  if (shown() && deps.caller) co_await deps.openOnComputerAndLeave(*deps.caller, std::move(entry));
  co_return true;
}

PlaybackSource planPlaybackSource(const std::optional<LocalSource>& source, const std::optional<QString>& offlinePath,
                                  bool opensInInstalledApp) {
  PlaybackSource plan;
  if (source && source->uri) {
    plan.kind = PlaybackSourceKind::Uri;
    plan.url = source->uri->toString();
    return plan;
  }
  const std::optional<QString> path = source && source->path ? source->path : offlinePath;
  if (path) {
    plan.kind = PlaybackSourceKind::LocalFile;
    plan.url = QUrl::fromLocalFile(*path).toString();
    // An offline copy found without any local source does not count as a local song.
    plan.localSong = source.has_value() && opensInInstalledApp;
    return plan;
  }
  plan.kind = PlaybackSourceKind::NasStream;
  return plan;
}

PlayerHeaders bearerHeaders(const std::optional<QString>& token) {
  return PlayerHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token.value_or(QString())}};
}

QCoro::Task<PlaybackSource> resolvePlaybackSource(PlaybackScreenDeps deps, std::optional<ViewerScope> scope,
                                                  FileEntry entry) {
  const std::optional<LocalSource> source = localSourceIn(scope, entry.id);
  std::optional<QString> offline;
  if (!source || (!source->uri && !source->path)) {
    // An exception from the resolver ends the whole call, so a file not kept offline is not tried
    // as a stream.
    std::optional<QString> copy = co_await deps.offlinePath(entry.id, entry.name);
    offline = std::move(copy);
  }
  PlaybackSource plan = planPlaybackSource(source, offline, deps.opensInInstalledApp);
  if (plan.kind != PlaybackSourceKind::NasStream) co_return plan;
  const std::optional<QString> nasId = scopedNasId(scope, entry.id);
  plan.url = deps.contentUrl(nasId, entry).toString();
  // That NAS's own token, never another's; "Bearer " alone without one.
  const std::optional<QString> token = co_await deps.accessToken(nasId);
  plan.headers = bearerHeaders(token);
  co_return plan;
}

}  // namespace lk
