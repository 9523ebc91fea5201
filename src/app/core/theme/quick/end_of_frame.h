#pragma once

#include <functional>

class QQuickItem;

namespace lk {

// The one way kit components wait for the end of the frame being drawn (measuring
// after layout, advancing a preview after a failed picture, rebuilding a pager
// whose pages zoomed mid-frame). Injectable, so tests can choose when frames end.
class EndOfFrame {
public:
  virtual ~EndOfFrame() = default;
  // Runs callback once on the UI thread after the current (or next) frame of the
  // item's window; never when the item is gone by then.
  virtual void schedule(QQuickItem* item, std::function<void()> callback) = 0;
};

// On QQuickWindow::afterFrameEnd (asking the window for a frame); an item that is in
// no window yet gets the callback from the event loop instead.
class WindowEndOfFrame final : public EndOfFrame {
public:
  void schedule(QQuickItem* item, std::function<void()> callback) override;
};

}  // namespace lk
