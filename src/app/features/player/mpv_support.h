#pragma once

#include <QByteArray>
#include <QString>

#include <vector>
#include <stdexcept>

#include "features/player/player_platform.h"

struct mpv_handle;
class QObject;

namespace lk {

// What every libmpv handle of ours shares. NAS content is never allowed to start
// programs or load code: no config files, scripts, youtube-dl, key bindings or
// on-screen controller, and FFmpeg only opens file and HTTP(S) streams. A request
// header goes to the media's own origin only: no redirect is followed. Log lines below
// error level are never requested: verbose ones echo the request headers (the bearer
// token). libmpv must be created with LC_NUMERIC "C" (the mains reset it after Qt set
// it); mpv_create fails otherwise.
struct MpvOption {
  const char* name;
  const char* value;
};

// A started handle with the safety options, then the caller's own ones. An audio
// output that cannot open falls back to mpv's null output (the media plays muted),
// so its log lines (isAudioOutputLog) are no media failure. Throws std::runtime_error
// (its message begins with what) when libmpv does not start.
mpv_handle* createHardenedMpv(const std::vector<MpvOption>& options, const char* what);

// mpv's wakeups arrive on one of its threads: each posts a queued call of target's
// slot drainEvents() to target's thread.
void postMpvWakeups(mpv_handle* mpv, QObject* target);

// Throws std::invalid_argument unless url is a file: or http(s): URL.
void requirePlayableUrl(const QString& url);

// loadfile (replacing the current item) with these request headers for this item only:
// an empty map sends none, so that a following item without headers sends none.
// Throws std::invalid_argument for a header mpv cannot send as written, and
// std::runtime_error (its message begins with refusal) when mpv refuses the command.
// The item's events come later, through drainEvents().
void mpvLoadFile(mpv_handle* mpv, const QString& url, const PlayerHeaders& headers, const char* refusal);

// A log line of the audio output's set-up (tried, failed, replaced by the null one).
bool isAudioOutputLog(const char* prefix);

std::runtime_error mpvFailure(const char* what, int code);
// Seconds as whole microseconds; 0 for what is not a number.
qint64 mpvMicroseconds(double seconds);

}  // namespace lk
