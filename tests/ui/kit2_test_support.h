#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "core/theme/quick/end_of_frame.h"
#include "core/theme/quick/kit_services.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::test {

inline KitServices& kitOf(KitHarness& h) { return *KitServices::of(h.engine()); }

// The kit's timers on a virtual clock (set before loading, so every timer uses it).
inline std::shared_ptr<VirtualTimerSource> useVirtualTime(KitHarness& h) {
  auto timers = std::make_shared<VirtualTimerSource>();
  kitOf(h).setTimers(timers);
  return timers;
}

// Frames end when the test says so.
class ManualEndOfFrame final : public EndOfFrame {
public:
  void schedule(QQuickItem* item, std::function<void()> callback) override {
    pending_.push_back({QPointer<QQuickItem>(item), std::move(callback)});
  }
  // Ends the frame: runs what waited for it (for items still there).
  int endFrame() {
    auto due = std::exchange(pending_, {});
    int ran = 0;
    for (auto& [item, callback] : due) {
      if (!item) continue;
      callback();
      ++ran;
    }
    drainEvents();
    return ran;
  }
  int waiting() const { return static_cast<int>(pending_.size()); }

private:
  std::vector<std::pair<QPointer<QQuickItem>, std::function<void()>>> pending_;
};

inline QQuickItem* itemNamed(KitHarness& h, const QString& name) {
  return qobject_cast<QQuickItem*>(h.findObject(name));
}

// A picture's encoded bytes.
inline QByteArray pictureBytes(int width, int height, const char* format = "PNG") {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::GlobalColor::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Renders one real frame (touch moves reach Qt Quick at the frame, not before).
inline void renderFrame(QQuickWindow* window) {
  bool ended = false;
  const auto connection = QObject::connect(window, &QQuickWindow::afterFrameEnd, [&ended] { ended = true; });
  window->update();
  waitUntil([&ended] { return ended; }, 2000);
  QObject::disconnect(connection);
  drainEvents();
}

// A mouse drag in steps, as a person moves it.
inline void mouseDrag(QQuickWindow* window, QPoint from, QPoint to, int steps = 12) {
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(window, from + (to - from) * i / steps);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
  drainEvents();
}

}  // namespace lk::test
