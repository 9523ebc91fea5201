/*
 * Decides, without any I/O, what the audio screen holds at its start and where its file plays
 * from, taking the first case that applies: installed app, URI, local path or offline copy, then
 * NAS.
 */
#include "features/audio/audio_source_plan.h"

#include <QUrl>

namespace lk {

AudioScreenStart planAudioScreenStart(const std::optional<LocalSource>& source, bool opensInInstalledApp) {
  AudioScreenStart start;
  if (source && source->uri) start.heldAddress = source->address();
  start.delegating = opensInInstalledApp && !source;
  return start;
}

AudioSourcePlan planAudioSource(bool delegating, const std::optional<LocalSource>& source,
                                const std::optional<QString>& offlinePath, bool opensInInstalledApp) {
  AudioSourcePlan plan;
  if (delegating) {
    plan.kind = AudioSourceKind::InstalledApp;
    return plan;
  }
  if (source && source->uri) {
    plan.kind = AudioSourceKind::Uri;
    plan.url = source->uri->toString();
    return plan;
  }
  // The source's own path wins; the offline copy also serves a source that has neither URI nor
  // path.
  const std::optional<QString> path = source && source->path ? source->path : offlinePath;
  if (path) {
    plan.kind = AudioSourceKind::LocalFile;
    plan.url = QUrl::fromLocalFile(*path).toString();
    // An offline copy played without a local source never becomes the local song, even where
    // opensInInstalledApp is set.
    plan.localSong = source.has_value() && opensInInstalledApp;
    return plan;
  }
  plan.kind = AudioSourceKind::NasStream;
  return plan;
}

PlayerHeaders audioBearerHeaders(const std::optional<QString>& token) {
  return PlayerHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token.value_or(QString())}};
}

}  // namespace lk
