#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <stdexcept>

#include <mpv/render.h>

#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/file_routes.h"
#include "features/player/media_kit_player.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/player/served_media_test_fixture.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A real libmpv on a clip that FFmpeg generates here (no audio, 4 s of test pattern).
class MediaKitPlayerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    clip_ = test::makeTestClip(*folder_, QStringLiteral("160x120"), 4);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (clip_.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
    player = std::make_unique<MediaKitPlayer>();
    QObject::connect(player.get(), &PlayerPlatform::positionChanged, [this](qint64 us) { positions.append(us); });
    QObject::connect(player.get(), &PlayerPlatform::errorOccurred, [this](const QString& m) { errors.append(m); });
    attachSoftwareSurface();
  }
  void TearDown() override { player.reset(); }  // frees the render context first

  // Stands in for the window's surface: mpv's software renderer into a small buffer,
  // drawn on this thread whenever mpv has a new frame.
  void attachSoftwareSurface() {
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    render_ = player->createRenderContext(params);
    ASSERT_NE(render_, nullptr);
    // Runs on mpv's thread: post to ours.
    mpv_render_context_set_update_callback(
        render_,
        [](void* self) {
          auto* test = static_cast<MediaKitPlayerTest*>(self);
          QMetaObject::invokeMethod(
              &test->updates_, [test] { test->draw(); }, Qt::QueuedConnection);
        },
        this);
  }
  void draw() {
    if (!player || !render_ || !(mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME)) return;
    int size[2] = {kWidth, kHeight};
    size_t stride = kWidth * 4;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("0bgr")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, pixels.data()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(render_, params) >= 0) ++frames;
  }

  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString clip_;
  std::unique_ptr<MediaKitPlayer> player;
  QList<qint64> positions;
  QStringList errors;
  QObject updates_;  // the context of the posted draws
  mpv_render_context* render_ = nullptr;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0);
  int frames = 0;
};

TEST_F(MediaKitPlayerTest, PlaysAFileUriAndThePositionAdvances) {
  test::runTask(player->open(QUrl::fromLocalFile(clip_).toString(), std::nullopt));
  ASSERT_TRUE(test::waitUntil([&] { return !positions.isEmpty() && positions.last() > 300'000; }));
  EXPECT_GT(frames, 0);
  // The test pattern is colourful: the frame is not all black.
  EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) > 0x202020; }));
  // Only changes are emitted.
  for (qsizetype i = 1; i < positions.size(); ++i) EXPECT_NE(positions[i], positions[i - 1]);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A computer without a working sound device: a clip with an audio track plays muted
// without an error, reports its position, length and playing flag, stays on its last
// frame at the end, and plays again from the start.
TEST(MediaKitPlayerAudioOutput, WithoutASoundDeviceAClipPlaysMutedAndPlaysAgainAfterItsEnd) {
  QTemporaryDir folder;
  const QString clip = test::makeTestClipWithTone(folder, QStringLiteral("160x120"), 1);
  if (clip.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
  MediaKitPlayer player(test::failingAudioOutput());
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  ASSERT_NE(player.createRenderContext(params), nullptr);
  QStringList errors;
  qint64 position = 0;
  qint64 duration = 0;
  bool playing = false;
  QObject::connect(&player, &PlayerPlatform::errorOccurred, [&](const QString& m) { errors.append(m); });
  QObject::connect(&player, &PlayerPlatform::positionChanged, [&](qint64 us) { position = us; });
  QObject::connect(&player, &PlayerPlatform::durationChanged, [&](qint64 us) { duration = us; });
  QObject::connect(&player, &PlayerPlatform::playingChanged, [&](bool p) { playing = p; });

  test::runTask(player.open(QUrl::fromLocalFile(clip).toString(), std::nullopt));
  ASSERT_TRUE(test::waitUntil([&] { return playing && position > 200'000; })) << errors.join('\n').toStdString();
  EXPECT_NEAR(static_cast<double>(duration), 1e6, 1e5);
  ASSERT_TRUE(test::waitUntil([&] { return !playing; }));
  EXPECT_GT(position, 800'000);  // held at the end
  player.play();
  ASSERT_TRUE(test::waitUntil([&] { return playing && position < 800'000; }));
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  player.freeRenderContext();
}

// mpv reads the NAS content with Range requests; the bearer goes with that item only.
TEST_F(MediaKitPlayerTest, HeadersGoWithTheirMediaOnly) {
  fakes::FakeNas nas;
  const auto [url, bearer] = test::serveOnFakeNas(nas, clip_, "v1", "video/mp4");

  test::runTask(player->open(url, PlayerHeaders{{"Authorization", bearer}}));
  ASSERT_TRUE(test::waitUntil([&] { return !positions.isEmpty() && positions.last() > 200'000; }));
  const auto withHeaders = nas.server().requests();
  ASSERT_FALSE(withHeaders.empty());
  for (const auto& request : withHeaders) {
    EXPECT_EQ(request.header("Authorization"), bearer.toStdString()) << request.target;
    int authorizations = 0;
    for (const auto& [name, value] : request.headers)
      authorizations += QString::fromStdString(name).compare("authorization", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(authorizations, 1);
  }

  nas.server().clearRequests();
  try {
    test::runTask(player->open(url, std::nullopt));  // the NAS answers 401 now
  } catch (const std::runtime_error&) {
  }
  const auto without = nas.server().requests();
  ASSERT_FALSE(without.empty());
  for (const auto& request : without) EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
}

// The bearer is for the NAS alone: a content answer that redirects elsewhere (another
// origin, or the NAS itself) is not followed, so the token never leaves its origin.
TEST_F(MediaKitPlayerTest, ARedirectIsNotFollowedWithTheBearer) {
  fakes::FakeNas nas;
  const auto [url, bearer] = test::serveOnFakeNas(nas, clip_, "v1", "video/mp4");
  fakes::FakeHttpServer elsewhere;
  elsewhere.route("GET", "/clip.mp4", [](const fakes::HttpRequest&) { return fakes::HttpResponse::empty(404); });
  for (const std::string& target : {elsewhere.baseUrl() + "/clip.mp4", fakes::contentPathOf("v1")}) {
    SCOPED_TRACE(target);
    nas.server().route("GET", "/moved", [target](const fakes::HttpRequest&) {
      return fakes::HttpResponse::empty(302).withHeader("Location", target);
    });
    nas.server().clearRequests();
    const QString moved = QString::fromStdString(nas.baseUrl() + "/moved");
    EXPECT_THROW(test::runTask(player->open(moved, PlayerHeaders{{"Authorization", bearer}})), std::runtime_error);
    EXPECT_GE(nas.server().requestCount("GET", "/moved"), 1);
    EXPECT_EQ(nas.server().requestCount("GET", fakes::contentPathOf("v1")), 0);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(MediaKitPlayerTest, AFileThatIsNotMediaFailsTheOpenAndReportsAnError) {
  const QString path = folder_->filePath(QStringLiteral("notes.mp4"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("this is not a video, only some text\n");
  file.close();
  EXPECT_THROW(test::runTask(player->open(QUrl::fromLocalFile(path).toString(), std::nullopt)), std::runtime_error);
  EXPECT_FALSE(errors.isEmpty());
}

TEST_F(MediaKitPlayerTest, RefusesOtherSchemesAndUnsendableHeaders) {
  for (const char* url : {"concat:/etc/passwd", "ftp://127.0.0.1/a.mp4", "/etc/passwd", "data:video/mp4;base64,AA"})
    EXPECT_THROW(test::runTask(player->open(QString::fromLatin1(url), std::nullopt)), std::invalid_argument) << url;
  EXPECT_THROW(test::runTask(player->open(QUrl::fromLocalFile(clip_).toString(),
                                          PlayerHeaders{{"Authorization", "Bearer a\r\nX-Other: b"}})),
               std::invalid_argument);
}

TEST_F(MediaKitPlayerTest, DisposeTwiceAndAfterwardsIsHarmless) {
  player->dispose();  // with the render context still attached
  render_ = nullptr;
  player->dispose();
  player->pause();
  player->seek(std::chrono::milliseconds(10));
  EXPECT_THROW(test::runTask(player->open(QUrl::fromLocalFile(clip_).toString(), std::nullopt)), std::runtime_error);
}

// Qt takes LC_NUMERIC from LANG; libmpv refuses a decimal comma. The whole binary
// again, under a German locale, playing the clip.
TEST(MediaKitPlayerLocale, StartsAndPlaysUnderAGermanLocale) {
  const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/install-deps)";
  freelocale(german);
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("LC_ALL"));
  env.remove(QStringLiteral("LC_NUMERIC"));
  env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=MediaKitPlayerTest.PlaysAFileUriAndThePositionAdvances")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace lk
