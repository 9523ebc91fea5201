#pragma once

#include <QString>

#include <optional>

#include "features/open/local/local_open_registry.h"
#include "features/player/player_platform.h"

namespace lk {

// What the audio screen fixes when it starts: the address whose access it holds (a
// local source with a URI only) and whether the file goes to the installed app.
struct AudioScreenStart {
  std::optional<QString> heldAddress;
  bool delegating = false;
};
AudioScreenStart planAudioScreenStart(const std::optional<LocalSource>& source, bool opensInInstalledApp);

// Where the audio screen's file plays from, once the entry is known.
enum class AudioSourceKind {
  InstalledApp,  // handed to the installed app; nothing plays here
  Uri,           // the local source's URI as it stands
  LocalFile,     // the file URI of a local path or an offline copy
  NasStream,     // the NAS content URL with its bearer
};
struct AudioSourcePlan {
  AudioSourceKind kind = AudioSourceKind::NasStream;
  QString url;             // empty for InstalledApp and NasStream (the repository gives it)
  bool localSong = false;  // a local file on the desktop: it becomes the local song
};
// offlinePath: the offline copy, asked only when the source has no path (the resolver
// answers none while online).
AudioSourcePlan planAudioSource(bool delegating, const std::optional<LocalSource>& source,
                                const std::optional<QString>& offlinePath, bool opensInInstalledApp);

// The one header of a NAS stream: "Bearer " and the token of that NAS, or nothing.
PlayerHeaders audioBearerHeaders(const std::optional<QString>& token);

}  // namespace lk
