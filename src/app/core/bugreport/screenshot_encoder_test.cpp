/*
 * Checks the order in which the encoder gives up quality and size, by recording each pass through
 * its hook. Random noise forces the loop down through its steps, while a picture of four plain
 * quarters fits on the first pass. A byte target of one drives the loop to its end, and the last
 * test compares the worker with a direct call.
 */
#include "core/bugreport/screenshot_encoder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QList>
#include <QMutex>
#include <QThread>

#include <random>

#include "support/test_pictures.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Black and white pixels at random defeat JPEG: the worst case a capture can be
// (at 1280 x 800 still over 256,000 bytes at quality 20).
QImage noise(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // The fixed seed gives the same picture on each run, so the sizes of the passes can be relied
  // on.
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = (random() & 1) != 0 ? 0xffffffffu : 0xff000000u;
  }
  return image;
}

QList<ScreenshotAttempt> attemptsOf(const QImage& image, QByteArray* jpeg = nullptr,
                                    qsizetype byteTarget = kScreenshotByteTarget) {
  QList<ScreenshotAttempt> attempts;
  // The hook runs inside this call, on this thread, so it can hold the local list by reference.
  QByteArray out = encodeScreenshot(
      image, [&](const ScreenshotAttempt& attempt) { attempts.append(attempt); }, byteTarget);
  if (jpeg) *jpeg = out;
  return attempts;
}

TEST(ScreenshotLadder, FirstPassScalesTheLongerSideTo1280) {
  struct Case {
    const char* name;
    QSize source;
    QSize first;
  };
  const Case cases[] = {
      {"wide", {2560, 1600}, {1280, 800}},
      // 1000 x 1280 / 3000 = 426.7: either rounding keeps the aspect.
      {"tall", {1000, 3000}, {427, 1280}},
      {"square", {2000, 2000}, {1280, 1280}},
      {"already small", {700, 500}, {700, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<ScreenshotAttempt> attempts = attemptsOf(noise(c.source.width(), c.source.height()));
    ASSERT_FALSE(attempts.isEmpty());
    EXPECT_EQ(attempts.first().size.height(), c.first.height());
    // The height is exact in all four cases, while a scaled width may round either way, hence the
    // tolerance of one pixel.
    EXPECT_NEAR(attempts.first().size.width(), c.first.width(), 1);
    EXPECT_EQ(attempts.first().quality, 80);
  }
}

TEST(ScreenshotLadder, NoiseGoesDownInQualityThenInSizeUntilItFits) {
  QByteArray jpeg;
  const QList<ScreenshotAttempt> attempts = attemptsOf(noise(1280, 800), &jpeg);
  // Stops the test before the indexing below, which reads up to the eighth pass.
  ASSERT_GE(attempts.size(), 8) << "noise at quality 20 and 1280 pixels should still be too large";
  // Seven passes at full size: i = 0 is quality 80 and i = 6 is quality 20. Each must miss the
  // target, or the loop would have ended there.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(attempts[i].size, QSize(1280, 800)) << i;
    EXPECT_EQ(attempts[i].quality, 80 - 10 * i) << i;
    EXPECT_GT(attempts[i].bytes, kScreenshotByteTarget) << i;
  }
  // After quality 20 at 1280 comes 960, still at 20.
  EXPECT_EQ(attempts[7].size, QSize(960, 600));
  EXPECT_EQ(attempts[7].quality, 20);
  for (const ScreenshotAttempt& attempt : attempts) EXPECT_GE(attempt.quality, 20);
  EXPECT_LE(attempts.last().bytes, kScreenshotByteTarget);
  // The bytes returned are those of the last pass, not of an earlier one.
  EXPECT_EQ(jpeg.size(), attempts.last().bytes);
  const QImage decoded = QImage::fromData(jpeg, "JPEG");
  EXPECT_EQ(decoded.size(), attempts.last().size);
}

TEST(ScreenshotLadder, AnImageThatNeverFitsEndsAt160PixelsAndQuality20) {
  QByteArray jpeg;
  // Nothing is ever small enough for a target of one byte.
  const QList<ScreenshotAttempt> attempts = attemptsOf(noise(2560, 1600), &jpeg, 1);
  QList<int> sides;
  QList<int> qualities;
  for (const ScreenshotAttempt& attempt : attempts) {
    sides.append(std::max(attempt.size.width(), attempt.size.height()));
    qualities.append(attempt.quality);
  }
  // Seven passes at 1280 for the qualities 80 to 20, then eight smaller sides, fifteen in all. The
  // sides are cut to whole numbers, as 405 x 3 / 4 = 303.75 gives 303, and the last step from 170
  // would be 127 but stops at 160.
  EXPECT_EQ(sides, (QList<int>{1280, 1280, 1280, 1280, 1280, 1280, 1280, 960, 720, 540, 405, 303, 227, 170, 160}));
  EXPECT_EQ(qualities, (QList<int>{80, 70, 60, 50, 40, 30, 20, 20, 20, 20, 20, 20, 20, 20, 20}));
  // The 2560 x 1600 source keeps its aspect through all the scaling: 160 x 1600 / 2560 = 100.
  EXPECT_EQ(attempts.last().size, QSize(160, 100));
  EXPECT_EQ(jpeg.size(), attempts.last().bytes);
  EXPECT_FALSE(jpeg.isEmpty());
}

TEST(ScreenshotLadder, AnOrdinaryScreenFitsAtOnceAndKeepsItsPicture) {
  QByteArray jpeg;
  const QList<ScreenshotAttempt> attempts = attemptsOf(test::quarterPicture(1600, 1000), &jpeg);
  // A single pass means quality 80 was enough; the only change to the picture is the scaling from
  // 1600 to 1280.
  ASSERT_EQ(attempts.size(), 1);
  EXPECT_EQ(attempts.first().size, QSize(1280, 800));
  const QImage decoded = QImage::fromData(jpeg, "JPEG");
  ASSERT_EQ(decoded.size(), QSize(1280, 800));
  EXPECT_TRUE(test::near(test::quarterOf(decoded, false, false), test::kTopLeft));
  EXPECT_TRUE(test::near(test::quarterOf(decoded, true, false), test::kTopRight));
  EXPECT_TRUE(test::near(test::quarterOf(decoded, false, true), test::kBottomLeft));
  EXPECT_TRUE(test::near(test::quarterOf(decoded, true, true), test::kBottomRight));
}

TEST(ScreenshotLadder, ANullImageFailsInsteadOfLooping) {
  int passes = 0;
  EXPECT_THROW(encodeScreenshot(QImage(), [&](const ScreenshotAttempt&) { ++passes; }), std::runtime_error);
  // The writer fails before the hook is reached, so no pass is counted.
  EXPECT_EQ(passes, 0);
}

TEST(ScreenshotLadder, OnTheWorkerItGivesTheSameBytesOffTheCallingThread) {
  const QImage image = noise(1400, 900);
  const QByteArray here = encodeScreenshot(image);
  // Shared pointers let the copy of the hook that travels to the worker keep the list and the lock
  // alive by itself.
  auto threads = std::make_shared<QList<QThread*>>();
  auto lock = std::make_shared<QMutex>();
  const QByteArray there = test::runTask(encodeScreenshotOnWorker(image, [threads, lock](const ScreenshotAttempt&) {
    const QMutexLocker locked(lock.get());
    threads->append(QThread::currentThread());
  }));
  // Equal bytes show that the worker takes the same steps with the same defaults.
  EXPECT_EQ(there, here);
  ASSERT_FALSE(threads->isEmpty());
  for (QThread* thread : *threads) EXPECT_NE(thread, QThread::currentThread());

  // The exception is thrown on the worker and must come out where the task is awaited.
  auto failing = encodeScreenshotOnWorker(QImage());
  EXPECT_THROW(test::runTask(std::move(failing)), std::runtime_error);
}

}  // namespace
}  // namespace lk
