// Frame time while panning, and while zooming and turning, the photo map with 1,000
// and 10,000 pins, as a ratio to the same camera steps over the empty map in the same
// run (same camera, same tiles from a loopback tile server). A frame is a camera step
// plus a rendered, read-back frame of the window. A pan moves one layer, never the pins
// one by one: pan_only_us (the camera change without its frame) stays flat from 1,000
// to 10,000 pins and no pin is placed again while panning. A zoom or turn step moves
// each pin through one transform, with no binding evaluated per pin: step_only_us is
// that placement. What the ratios add is drawing the pins. Run under Xvfb
// (xvfb-run -a map_bench); Mesa renders through OpenGL.
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "fakes/fake_http_server.h"
#include "fakes/tile_routes.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"
#include "window_bench.h"

Q_IMPORT_QML_PLUGIN(lk_media_map_qmlPlugin)

namespace {

using namespace lk;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QByteArray mapPage(const std::string& tileBase) {
  return QByteArrayLiteral(R"(
import QtQuick
import Larkspen.Media.Map
PhotoMap {
    tileBase: ")") +
         QByteArray::fromStdString(tileBase) + QByteArrayLiteral(R"("
})");
}

// count points spread over a box around Paris, the same for every run.
QVariantList spreadPoints(int count) {
  QRandomGenerator random(39);
  QVariantList points;
  for (int i = 0; i < count; ++i)
    points.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("p%1").arg(i)},
                              {QStringLiteral("latitude"), 48.0 + random.bounded(2.0)},
                              {QStringLiteral("longitude"), 1.5 + random.bounded(2.0)},
                              {QStringLiteral("video"), false}});
  return points;
}

// One map in its own window: pins for `pins` (none for the reference), the camera of
// the first view of `camera` either way, every tile of the view in.
class MapWindow {
public:
  MapWindow(const std::string& tileBase, const QVariantList& pins, const QVariantList& camera) {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(mapPage(tileBase), kWidth, kHeight));
    if (!root_) return;
    root_->setProperty("points", pins);
    map_ = test::findItem(root_, QStringLiteral("tile-map"));
    QMetaObject::invokeMethod(map_, "showPoints", Q_ARG(QVariantList, camera));
    test::waitUntil(
        [&] {
          test::drainEvents();
          harness_.frame();
          return map_->property("tilesDrawn").toInt() == map_->property("tilesVisible").toInt();
        },
        30'000);
  }
  bool ok() const { return map_ != nullptr; }
  int pins() const { return int(test::findItems(root_, QStringLiteral("map-markers")).value(0)->childItems().size()); }
  int layouts() const { return map_->property("markerLayouts").toInt(); }

  // A pan step of 8 px (back and forth, so the tiles stay those of the view).
  void pan() {
    step_ = -step_;
    QMetaObject::invokeMethod(map_, "panBy", Q_ARG(double, step_), Q_ARG(double, step_ / 2));
  }
  // A zoom step of a tenth of a level and a turn of 2 degrees around the centre (in
  // and out, left and right in turn, so the tiles stay those of the view).
  void zoomAndTurn() {
    step_ = -step_;
    const double sign = step_ > 0 ? 1 : -1;
    QMetaObject::invokeMethod(map_, "zoomAround", Q_ARG(double, kWidth / 2.0), Q_ARG(double, kHeight / 2.0),
                              Q_ARG(double, 0.1 * sign));
    QMetaObject::invokeMethod(map_, "rotateAround", Q_ARG(double, kWidth / 2.0), Q_ARG(double, kHeight / 2.0),
                              Q_ARG(double, 2.0 * sign));
  }
  // A pan step and its frame.
  void frame() {
    pan();
    benchmark::DoNotOptimize(harness_.window()->grabWindow());
  }
  // A zoom and turn step and its frame.
  void zoomFrame() {
    zoomAndTurn();
    benchmark::DoNotOptimize(harness_.window()->grabWindow());
  }

private:
  test::KitHarness harness_{1};
  QQuickItem* root_ = nullptr;
  QQuickItem* map_ = nullptr;
  double step_ = 8;
};

// The map with pins against the empty map, a camera step and its frame each; then the
// step alone (stepCounter), the pins, and how often they were placed anew (layoutsCounter).
void versusEmptyMap(benchmark::State& state, void (MapWindow::*frame)(), void (MapWindow::*step)(),
                    const char* stepCounter, const char* layoutsCounter) {
  const int count = static_cast<int>(state.range(0));
  fakes::FakeHttpServer tiles;
  fakes::installTileRoutes(tiles);
  const std::string base = tiles.baseUrl() + fakes::kTilePrefix;
  const QVariantList points = spreadPoints(count);
  MapWindow withPins(base, points, points);
  MapWindow empty(base, {}, points);
  if (!withPins.ok() || !empty.ok()) {
    state.SkipWithError("the map did not load");
    return;
  }
  const int layoutsBefore = withPins.layouts();
  lk::bench::reportRatio(
      state, [&] { (withPins.*frame)(); }, [&] { (empty.*frame)(); });
  state.counters[stepCounter] = lk::bench::secondsPerCall([&] { (withPins.*step)(); }) * 1e6;
  state.counters["pins"] = withPins.pins() - 1;  // the Repeater is a child too
  state.counters[layoutsCounter] = withPins.layouts() - layoutsBefore;
}

void BM_PanWithPinsVersusEmptyMap(benchmark::State& state) {
  versusEmptyMap(state, &MapWindow::frame, &MapWindow::pan, "pan_only_us", "pin_layouts_while_panning");
}
BENCHMARK(BM_PanWithPinsVersusEmptyMap)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pins' placement is in step_only_us.
void BM_ZoomAndTurnWithPinsVersusEmptyMap(benchmark::State& state) {
  versusEmptyMap(state, &MapWindow::zoomFrame, &MapWindow::zoomAndTurn, "step_only_us", "pin_layouts_while_zooming");
}
BENCHMARK(BM_ZoomAndTurnWithPinsVersusEmptyMap)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return lk::bench::runWindowBenchmarks(argc, argv, LK_BUILD_DIR); }
