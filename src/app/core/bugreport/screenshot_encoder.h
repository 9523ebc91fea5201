#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

#include <qcoro/qcorotask.h>

namespace lk {

// One JPEG pass of the screenshot ladder: the size encoded, its quality and the
// bytes it gave.
struct ScreenshotAttempt {
  QSize size;
  int quality = 0;
  qsizetype bytes = 0;

  bool operator==(const ScreenshotAttempt&) const = default;
};

// Called after each pass (tests record them); on the worker thread when the ladder
// runs there.
using ScreenshotAttemptHook = std::function<void(const ScreenshotAttempt&)>;

inline constexpr qsizetype kScreenshotByteTarget = 256000;
inline constexpr int kScreenshotFirstSide = 1280;
inline constexpr int kScreenshotFirstQuality = 80;
inline constexpr int kScreenshotLeastSide = 160;
inline constexpr int kScreenshotLeastQuality = 20;

// One JPEG encode at the quality; throws std::runtime_error when the writer fails.
QByteArray encodeJpeg(const QImage& image, int quality);

// The screenshot as JPEG of at most 256,000 bytes where the ladder gets there: the
// quality goes from 80 down to 20 in steps of 10 at a longer side of at most 1280,
// then the side shrinks by a quarter per pass down to 160, where the pass is kept
// whatever its size. Each smaller image is scaled (smoothly) from the one before.
// Throws std::runtime_error when the JPEG writer fails (a null image). byteTarget
// is for tests and benchmarks.
QByteArray encodeScreenshot(const QImage& image, const ScreenshotAttemptHook& onAttempt = {},
                            qsizetype byteTarget = kScreenshotByteTarget);

// The same on a worker thread of the global pool, so the window keeps drawing during
// up to 15 passes; its failure comes back here.
QCoro::Task<QByteArray> encodeScreenshotOnWorker(QImage image, ScreenshotAttemptHook onAttempt = {});

}  // namespace lk
