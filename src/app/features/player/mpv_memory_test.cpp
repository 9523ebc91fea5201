// What a libmpv handle of ours keeps of a NAS stream: the shared player stays, paused,
// after its screen is left, so whatever it read ahead stays in the process.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <mpv/client.h>

#include "fakes/fake_nas.h"
#include "features/player/mpv_support.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/player/served_media_test_fixture.h"

namespace lk {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// demuxer-cache-state's bytes held (behind and ahead of the position); -1 while unknown.
qint64 cachedBytes(mpv_handle* mpv) {
  char* text = mpv_get_property_string(mpv, "demuxer-cache-state");
  if (!text) return -1;
  const QJsonObject state = QJsonDocument::fromJson(QByteArray(text)).object();
  mpv_free(text);
  return state.contains(QStringLiteral("total-bytes")) ? qint64(state.value(QStringLiteral("total-bytes")).toDouble())
                                                       : -1;
}

TEST(MpvMemory, APausedNasStreamHoldsAFewMegabytesNotTheWholeReadAhead) {
  QTemporaryDir folder;
  // Uncompressed frames: 170 MiB over 20 s, read from the NAS far faster than played.
  const QString clip = test::makeLavfiMedia(
      QStringLiteral("testsrc=duration=20:size=640x360:rate=25"),
      {QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
      folder.filePath(QStringLiteral("raw.avi")));
  if (clip.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
  fakes::FakeNas nas;
  const test::ServedMedia served = test::serveOnFakeNas(nas, clip, "raw", "video/x-msvideo");

  mpv_handle* mpv = createHardenedMpv({{"vo", "null"}, {"ao", "null"}}, "mpv did not start");
  mpvLoadFile(mpv, served.url, {{QStringLiteral("Authorization"), served.bearer}}, "refused");
  mpv_set_property_string(mpv, "pause", "yes");
  // Reading ahead goes on while paused; give it time to reach its bound.
  qint64 held = -1;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 3000) {
    mpv_wait_event(mpv, 0.05);
    held = std::max(held, cachedBytes(mpv));
  }
  mpv_terminate_destroy(mpv);
  ASSERT_GT(held, 0) << "the stream never opened";
  EXPECT_LE(held, 24 * kMiB) << held / kMiB << " MiB held";
}

}  // namespace
}  // namespace lk
