#include "core/theme/quick/end_of_frame.h"

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace lk {

void WindowEndOfFrame::schedule(QQuickItem* item, std::function<void()> callback) {
  if (!item) return;
  QQuickWindow* window = item->window();
  if (!window || !window->isExposed()) {
    QMetaObject::invokeMethod(item, std::move(callback), Qt::QueuedConnection);
    return;
  }
  // The threaded render loop emits afterFrameEnd on its own thread: queue the call to
  // the item's thread; the connection dies with the item.
  QObject::connect(window, &QQuickWindow::afterFrameEnd, item, std::move(callback),
                   static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  window->update();
}

}  // namespace lk
