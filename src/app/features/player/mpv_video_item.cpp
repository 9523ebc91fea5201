#include "features/player/mpv_video_item.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <atomic>
#include <mutex>
#include <utility>

#include <mpv/render.h>
#include <mpv/render_gl.h>

#include "features/player/media_kit_player.h"

namespace lk {

namespace {

void* procAddress(void*, const char* name) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

// Runs on one of mpv's threads; mpv serialises it with the callback's removal.
void onFrameReady(void* item) {
  // Queued, because QQuickItem::update() belongs to the item's own thread. Qt drops the posted
  // call if the item is deleted first.
  QMetaObject::invokeMethod(static_cast<QQuickItem*>(item), &QQuickItem::update, Qt::QueuedConnection);
}

}  // namespace

// Lives on the render thread, with the window's GL context current in every call.
class MpvVideoRenderer : public QQuickFramebufferObject::Renderer {
public:
  explicit MpvVideoRenderer(const MpvVideoItem* item)
      : link_(item->link_), frames_(item->frames_), alive_(item->alive_), item_(const_cast<MpvVideoItem*>(item)) {}

  ~MpvVideoRenderer() override {
    const std::lock_guard lock(link_->lock);
    if (link_->owner != this) return;
    link_->owner = nullptr;
    if (link_->context && link_->notified) mpv_render_context_set_update_callback(link_->context, nullptr, nullptr);
    link_->notified = nullptr;
    // Its page went while another surface stays (a player page below it): freeing the
    // context would drop the video track of the media playing, so that surface takes
    // it over when it draws.
    if (!*alive_ && link_->surfaces > 0 && link_->context) return;
    if (link_->context) mpv_render_context_free(std::exchange(link_->context, nullptr));
  }

  QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
    return new QOpenGLFramebufferObject(size);
  }

  // The item is alive here (the UI thread waits): remember whether it still is.
  void synchronize(QQuickFramebufferObject* item) override { item_ = static_cast<MpvVideoItem*>(item); }

  void render() override {
    const std::lock_guard lock(link_->lock);
    if (!link_->mpv) return;
    if (link_->owner != this && !takeOver()) return;
    if (!link_->context) return;
    QOpenGLFramebufferObject* target = framebufferObject();
    mpv_opengl_fbo fbo{static_cast<int>(target->handle()), target->width(), target->height(), 0};
    int flipY = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo}, {MPV_RENDER_PARAM_FLIP_Y, &flipY}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(link_->context, params) >= 0) frames_->fetch_add(1);
  }

private:
  // Under the link's lock. Only a surface on screen draws, so the one drawing takes the
  // context: a surface hidden under a newer page (or gone) keeps none, and the newer
  // page's picture is never left black.
  bool takeOver() {
    if (!link_->context) return attach();
    // Made by the engine's own user, or in another GL context: not ours to draw with.
    if (!link_->glContext || link_->glContext != QOpenGLContext::currentContext()) return false;
    link_->owner = this;
    listen();
    return true;
  }

  // Under the link's lock: mpv asks this item to redraw. An item deleted since the
  // last synchronisation says so under the same lock.
  void listen() {
    const bool alive = item_ && *alive_;
    mpv_render_context_set_update_callback(link_->context, alive ? onFrameReady : nullptr, alive ? item_ : nullptr);
    link_->notified = alive ? item_ : nullptr;
  }

  // Under the link's lock.
  bool attach() {
    mpv_opengl_init_params gl{procAddress, nullptr};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context* context = nullptr;
    if (mpv_render_context_create(&context, link_->mpv, params) < 0) return false;
    link_->context = context;
    link_->owner = this;
    link_->glContext = QOpenGLContext::currentContext();
    if (link_->engine) QMetaObject::invokeMethod(link_->engine, "surfaceChanged", Qt::QueuedConnection);
    listen();
    return true;
  }

  std::shared_ptr<MpvRenderLink> link_;
  std::shared_ptr<std::atomic_int> frames_;
  std::shared_ptr<bool> alive_;  // guarded by the link's lock
  MpvVideoItem* item_ = nullptr;
};

MpvVideoItem::MpvVideoItem(std::shared_ptr<MpvRenderLink> link, QQuickItem* parent)
    : QQuickFramebufferObject(parent), link_(std::move(link)), frames_(std::make_shared<std::atomic_int>(0)) {
  setObjectName(QStringLiteral("video-surface-picture"));
  setFlag(ItemHasContents, true);
  {
    // Counted at construction, before a renderer exists, so the engine can tell that a surface is
    // coming.
    const std::lock_guard lock(link_->lock);
    ++link_->surfaces;
  }
  if (parent) {
    setSize(parent->size());
    connect(parent, &QQuickItem::widthChanged, this, [this, parent] { setWidth(parent->width()); });
    connect(parent, &QQuickItem::heightChanged, this, [this, parent] { setHeight(parent->height()); });
  }
}

MpvVideoItem::~MpvVideoItem() {
  // The renderer may outlive the item by a frame: mpv must stop calling into it.
  const std::lock_guard lock(link_->lock);
  *alive_ = false;
  // Another item may be the notified one: deleting an item that never attached must not stop the
  // redraws of the one that did.
  if (link_->context && link_->notified == this) {
    mpv_render_context_set_update_callback(link_->context, nullptr, nullptr);
    link_->notified = nullptr;
  }
  // The count drops before the engine is told, so its queued call sees the new value.
  --link_->surfaces;
  if (link_->engine) QMetaObject::invokeMethod(link_->engine, "surfaceChanged", Qt::QueuedConnection);
}

QQuickFramebufferObject::Renderer* MpvVideoItem::createRenderer() const { return new MpvVideoRenderer(this); }

int MpvVideoItem::framesDrawn() const { return frames_->load(); }

}  // namespace lk
