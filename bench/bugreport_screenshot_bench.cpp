// The screenshot ladder (encodeScreenshot) against one plain JPEG encode at quality
// 80 of the same capture, measured in the same run: "ratio" is the ladder's time over
// that encode's. Captures are 2560 x 1600, a 1280 x 800 window at pixel ratio 2.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

#include "bench_support.h"
#include "core/bugreport/screenshot_encoder.h"

namespace {

constexpr int kWidth = 2560;
constexpr int kHeight = 1600;

// Black and white pixels at random: the most passes a real capture needs.
QImage noiseCapture() {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 random(11);
  for (int y = 0; y < kHeight; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kWidth; ++x) line[x] = (random() & 1) != 0 ? 0xffffffffu : 0xff000000u;
  }
  return image;
}

// A file list: a navigation rail, a top bar, rows of names and sizes with icons, and a
// strip of photo thumbnails (gradients), drawn at pixel ratio 2.
QImage screenCapture() {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(250, 250, 252));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  p.fillRect(0, 0, 80, 800, QColor(236, 238, 244));
  for (int i = 0; i < 6; ++i) p.fillRect(24, 96 + i * 64, 32, 32, QColor(90, 100, 140));
  p.fillRect(80, 0, 1200, 64, QColor(255, 255, 255));
  QFont font;
  font.setPixelSize(15);
  p.setFont(font);
  p.setPen(QColor(30, 30, 40));
  p.drawText(104, 40, QStringLiteral("Files  ›  Photos  ›  2026  ›  Holidays"));
  std::mt19937 random(5);
  for (int i = 0; i < 10; ++i) {
    QLinearGradient gradient(0, 0, 180, 120);
    gradient.setColorAt(0, QColor::fromHsv(int(random() % 360), 120, 220));
    gradient.setColorAt(1, QColor::fromHsv(int(random() % 360), 200, 90));
    p.setBrush(gradient);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(104 + i * 116, 84, 108, 108), 8, 8);
  }
  p.setPen(QColor(30, 30, 40));
  for (int row = 0; row < 14; ++row) {
    const int y = 220 + row * 40;
    p.setBrush(QColor(70, 130, 220));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(108, y + 6, 24, 24));
    p.setPen(QColor(30, 30, 40));
    p.drawText(148, y + 24, QStringLiteral("IMG_%1 beach and mountains.jpg").arg(4000 + row * 17));
    p.drawText(900, y + 24, QStringLiteral("%1.%2 MB").arg(row + 2).arg(row * 3 % 10));
    p.drawText(1040, y + 24, QStringLiteral("2026-07-%1").arg(row + 10));
    p.fillRect(104, y + 38, 1160, 1, QColor(225, 226, 232));
  }
  p.end();
  return image;
}

void runLadder(benchmark::State& state, const QImage& capture) {
  int passes = 0;
  QByteArray out;
  lk::bench::reportRatio(
      state,
      [&] {
        passes = 0;
        out = lk::encodeScreenshot(capture, [&](const lk::ScreenshotAttempt&) { ++passes; });
        benchmark::DoNotOptimize(out);
      },
      [&] {
        QByteArray plain = lk::encodeJpeg(capture, 80);
        benchmark::DoNotOptimize(plain);
      });
  state.counters["passes"] = passes;
  state.counters["bytes"] = double(out.size());
  state.counters["plain_bytes"] = double(lk::encodeJpeg(capture, 80).size());
}

void BM_LadderOnNoiseVersusOneJpeg(benchmark::State& state) { runLadder(state, noiseCapture()); }
void BM_LadderOnScreenVersusOneJpeg(benchmark::State& state) { runLadder(state, screenCapture()); }

BENCHMARK(BM_LadderOnNoiseVersusOneJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LadderOnScreenVersusOneJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Text needs fonts, so a GUI application; no window is shown.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
