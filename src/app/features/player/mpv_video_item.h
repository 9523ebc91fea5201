#pragma once

#include <QQuickFramebufferObject>

#include <atomic>
#include <memory>

namespace lk {

struct MpvRenderLink;

// The engine's picture in the scene graph: mpv draws each new frame into the item's
// framebuffer through its OpenGL render API (the window must use the OpenGL scene
// graph). mpv keeps the aspect and paints the borders black, so the video is
// contained and centred. The render context belongs to the renderer that drew last
// (a page above another player page takes it, the one below takes it back) and is
// freed on the render thread, with its GL context current, when its window goes or the
// last surface does; when the engine goes first it frees the context itself.
class MpvVideoItem : public QQuickFramebufferObject {
  Q_OBJECT
public:
  MpvVideoItem(std::shared_ptr<MpvRenderLink> link, QQuickItem* parent);
  ~MpvVideoItem() override;

  Renderer* createRenderer() const override;
  // Frames drawn so far (read on the UI thread, written on the render thread).
  int framesDrawn() const;

private:
  friend class MpvVideoRenderer;
  std::shared_ptr<MpvRenderLink> link_;
  std::shared_ptr<std::atomic_int> frames_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lk
