// The image carousel's page change over 12-megapixel HEIC photos, against the same
// photos as JPEGs in the same run. A page is the kit's pager page with its picture, a
// local file read and decoded when the page is shown (as the carousel's pages are).
// Reported per change, on the UI thread: busy_ms, the event loop's work from the change
// until the page's picture is ready (frames included), and longest_ms, its longest
// single turn, for which the window stands still. Reading and decoding run on worker
// threads, so the HEIC figures stay near the JPEG ones although one HEIC decode takes
// half a second. Run under Xvfb (xvfb-run -a carousel_bench).
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <tuple>

#include "bench_support.h"
#include "support/test_pictures.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"
#include "window_bench.h"

namespace {

using namespace lk;

constexpr int kPages = 4;

// A camera-sized photo of four quarters.
QImage photo() {
  QImage image(4000, 3000, QImage::Format_RGB32);
  {
    QPainter painter(&image);
    painter.fillRect(0, 0, 2000, 1500, test::kTopLeft);
    painter.fillRect(2000, 0, 2000, 1500, test::kTopRight);
    painter.fillRect(0, 1500, 2000, 1500, test::kBottomLeft);
    painter.fillRect(2000, 1500, 2000, 1500, test::kBottomRight);
  }
  return image;
}

QByteArray jpegOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return bytes;
}

// A pager over the files whose page shows its file only while it is the current one.
QByteArray pagerPage(const QStringList& files) {
  QByteArray list;
  for (const QString& file : files) list += "\"" + file.toUtf8() + "\",";
  return QByteArrayLiteral(R"(
Item {
    id: root
    readonly property var files: [)") +
         list + QByteArrayLiteral(R"(]
    MediaPager {
        id: pager
        objectName: "pager"
        anchors.fill: parent
        itemCount: root.files.length
        delegate: Component {
            Item {
                id: page
                property int pageIndex: -1
                AuthImage {
                    objectName: "page-" + page.pageIndex
                    anchors.fill: parent
                    fit: AuthImageView.Contain
                    localFile: page.pageIndex >= 0 && pager.current === page.pageIndex ? root.files[page.pageIndex] : ""
                }
            }
        }
    }
})");
}

class Carousel {
public:
  explicit Carousel(const QStringList& files) {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(pagerPage(files), 1280, 960));
    if (root_) view_ = test::findItem(root_, QStringLiteral("mediaPagerView"));
    if (view_) view_->setProperty("highlightMoveDuration", 0);
  }
  bool ok() const { return view_ != nullptr; }

  struct Turns {
    double busyMs = 0;
    double longestMs = 0;
    bool ready = false;
  };
  // The next page, then the event loop's turns until its picture is ready.
  Turns next() {
    index_ = (index_ + 1) % kPages;
    Turns turns;
    QElapsedTimer total;
    total.start();
    QElapsedTimer turn;
    turn.start();
    view_->setProperty("currentIndex", index_);
    harness_.frame();
    account(turns, turn.nsecsElapsed());
    QQuickItem* picture = nullptr;
    while (total.elapsed() < 30'000) {
      turn.restart();
      QCoreApplication::processEvents();
      if (!picture) picture = test::findItem(root_, QStringLiteral("page-%1").arg(index_));
      const int status = picture ? picture->property("status").toInt() : 0;
      turns.ready = status == 1;  // Ready
      if (turns.ready || status == 3) harness_.frame();
      account(turns, turn.nsecsElapsed());
      if (turns.ready || status == 3) break;
      QThread::msleep(1);  // idle: the UI thread waits for the workers
    }
    return turns;
  }

private:
  static void account(Turns& turns, qint64 ns) {
    const double ms = double(ns) / 1e6;
    turns.busyMs += ms;
    turns.longestMs = std::max(turns.longestMs, ms);
  }

  test::KitHarness harness_{1};
  QQuickItem* root_ = nullptr;
  QQuickItem* view_ = nullptr;
  int index_ = 0;
};

void BM_CarouselPageChangeHeicVersusJpeg(benchmark::State& state) {
  QTemporaryDir dir;
  const QImage picture = photo();
  const QByteArray heic = test::heifEncoded(picture, QStringLiteral("heic"));
  const QByteArray jpeg = jpegOf(picture);
  if (heic.isEmpty() || jpeg.isEmpty()) {
    state.SkipWithError("could not encode the photos");
    return;
  }
  QStringList heicFiles;
  QStringList jpegFiles;
  for (int i = 0; i < kPages; ++i) {
    for (const auto& [bytes, suffix, files] :
         {std::tuple{&heic, "heic", &heicFiles}, std::tuple{&jpeg, "jpg", &jpegFiles}}) {
      const QString path = dir.filePath(QStringLiteral("p%1.%2").arg(i).arg(QLatin1String(suffix)));
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
        state.SkipWithError("could not write the photos");
        return;
      }
      files->append(path);
    }
  }
  Carousel heicPages(heicFiles);
  Carousel jpegPages(jpegFiles);
  if (!heicPages.ok() || !jpegPages.ok()) {
    state.SkipWithError("the pager did not load");
    return;
  }
  double heicBusy = 0, heicLongest = 0, jpegBusy = 0, jpegLongest = 0;
  int changes = 0;
  for (auto _ : state) {
    const Carousel::Turns h = heicPages.next();
    const Carousel::Turns j = jpegPages.next();
    if (!h.ready || !j.ready) {
      state.SkipWithError("a page did not show its picture");
      return;
    }
    heicBusy += h.busyMs;
    heicLongest = std::max(heicLongest, h.longestMs);
    jpegBusy += j.busyMs;
    jpegLongest = std::max(jpegLongest, j.longestMs);
    ++changes;
  }
  state.counters["heic_busy_ms"] = heicBusy / changes;
  state.counters["heic_longest_ms"] = heicLongest;
  state.counters["jpeg_busy_ms"] = jpegBusy / changes;
  state.counters["jpeg_longest_ms"] = jpegLongest;
  state.counters["ratio"] = jpegBusy > 0 ? heicBusy / jpegBusy : 0;
}
BENCHMARK(BM_CarouselPageChangeHeicVersusJpeg)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) { return lk::bench::runWindowBenchmarks(argc, argv, LK_BUILD_DIR); }
