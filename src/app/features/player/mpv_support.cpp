#include "features/player/mpv_support.h"

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <mpv/client.h>

namespace lk {

namespace {

// Options applied before the engine starts; every one keeps media from running code.
const MpvOption kSafetyOptions[] = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"osc", "no"},
    {"load-unsafe-playlists", "no"},
};

// mpv reads a network stream up to 150 MiB ahead and keeps 50 MiB behind, and a
// paused handle (the shared player, left for the next screen) holds all of it: a NAS
// video left the process about 200 MiB larger. A few seconds of video either way is
// plenty on a NAS's network.
const MpvOption kMemoryOptions[] = {
    {"demuxer-max-bytes", "16MiB"},
    {"demuxer-max-back-bytes", "4MiB"},
};

// FFmpeg's own protocols (concat, subfile, data, pipes …) stay closed to media.
constexpr char kProtocolWhitelist[] = "file,http,https,tcp,tls,crypto";

// mpv's string lists split on ","; a header that holds one (or a line break) could
// not be sent as written.
QByteArray headerList(const PlayerHeaders& headers) {
  QByteArrayList fields;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QString field = it.key() + QStringLiteral(": ") + it.value();
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')))
      throw std::invalid_argument("a request header the player cannot send");
    fields.append(field.toUtf8());
  }
  return fields.join(',');
}

}  // namespace

std::runtime_error mpvFailure(const char* what, int code) {
  return std::runtime_error(std::string(what) + ": " + mpv_error_string(code));
}

bool isAudioOutputLog(const char* prefix) {
  const std::string_view name = prefix ? prefix : "";
  return name == "ao" || name.starts_with("ao/");
}

qint64 mpvMicroseconds(double seconds) {
  return std::isfinite(seconds) ? static_cast<qint64>(std::llround(seconds * 1e6)) : 0;
}

mpv_handle* createHardenedMpv(const std::vector<MpvOption>& options, const char* what) {
  mpv_handle* mpv = mpv_create();
  if (!mpv) throw std::runtime_error(what);
  auto apply = [mpv](const MpvOption& option) {
    const int code = mpv_set_option_string(mpv, option.name, option.value);
    if (code < 0) {
      mpv_terminate_destroy(mpv);
      throw mpvFailure(option.name, code);
    }
  };
  for (const MpvOption& option : kSafetyOptions) apply(option);
  for (const MpvOption& option : kMemoryOptions) apply(option);
  // A computer without a working sound device plays muted instead of failing the media.
  apply({"audio-fallback-to-null", "yes"});
  for (const MpvOption& option : options) apply(option);
  // A key-value map as a node: the whitelist's commas need no quoting. No redirect is
  // followed: FFmpeg would carry the item's headers (the NAS's bearer) to wherever the
  // answer points.
  mpv_node values[2]{};
  values[0].format = MPV_FORMAT_STRING;
  values[0].u.string = const_cast<char*>(kProtocolWhitelist);
  values[1].format = MPV_FORMAT_STRING;
  values[1].u.string = const_cast<char*>("0");
  char* keys[2] = {const_cast<char*>("protocol_whitelist"), const_cast<char*>("max_redirects")};
  mpv_node_list list{2, values, keys};
  mpv_node map{};
  map.format = MPV_FORMAT_NODE_MAP;
  map.u.list = &list;
  int code = mpv_set_option(mpv, "stream-lavf-o", MPV_FORMAT_NODE, &map);
  if (code >= 0) code = mpv_initialize(mpv);
  if (code < 0) {
    mpv_terminate_destroy(mpv);
    throw mpvFailure(what, code);
  }
  mpv_request_log_messages(mpv, "error");
  return mpv;
}

void postMpvWakeups(mpv_handle* mpv, QObject* target) {
  mpv_set_wakeup_callback(
      mpv,
      [](void* receiver) {
        QMetaObject::invokeMethod(static_cast<QObject*>(receiver), "drainEvents", Qt::QueuedConnection);
      },
      target);
}

void requirePlayableUrl(const QString& url) {
  const QString scheme = QUrl(url).scheme().toLower();
  if (scheme != QLatin1String("file") && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    throw std::invalid_argument("the player opens only file and http(s) URLs");
}

void mpvLoadFile(mpv_handle* mpv, const QString& url, const PlayerHeaders& headers, const char* refusal) {
  const QByteArray fields = headerList(headers);
  const QByteArray target = url.toUtf8();
  mpv_node args[4]{};
  args[0].format = MPV_FORMAT_STRING;
  args[0].u.string = const_cast<char*>("loadfile");
  args[1].format = MPV_FORMAT_STRING;
  args[1].u.string = const_cast<char*>(target.constData());
  args[2].format = MPV_FORMAT_STRING;
  args[2].u.string = const_cast<char*>("replace");
  mpv_node optionValue{};
  optionValue.format = MPV_FORMAT_STRING;
  optionValue.u.string = const_cast<char*>(fields.constData());
  char* optionKey = const_cast<char*>("http-header-fields");
  mpv_node_list options{1, &optionValue, &optionKey};
  args[3].format = MPV_FORMAT_NODE_MAP;
  args[3].u.list = &options;
  mpv_node_list argList{4, args, nullptr};
  mpv_node command{};
  command.format = MPV_FORMAT_NODE_ARRAY;
  command.u.list = &argList;
  const int code = mpv_command_node(mpv, &command, nullptr);
  if (code < 0) throw mpvFailure(refusal, code);
}

}  // namespace lk
