#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/player/mpv_support.h"
#include "features/player/player_platform.h"

struct mpv_handle;
struct mpv_event;
struct mpv_render_context;
struct mpv_render_param;

namespace lk {

// The engine's render context as the render thread sees it: made, drawn and freed
// under one lock, by one owner at a time (a surface, or the engine's own user), so that
// a surface on the render thread never draws with a context the engine let go.
struct MpvRenderLink {
  std::mutex lock;
  mpv_handle* mpv = nullptr;  // none once the engine is gone
  mpv_render_context* context = nullptr;
  const void* owner = nullptr;
  // The GL context a surface made the render context in (none when the engine made
  // it): another surface drawing in that GL context takes it over.
  const void* glContext = nullptr;
  const void* notified = nullptr;  // the item mpv asks to redraw
  // Surfaces built and not yet deleted, and the engine told when one of them made its
  // context or went (none once the engine is gone).
  int surfaces = 0;
  QObject* engine = nullptr;
};

// The video engine on libmpv, hardened as mpv_support.h describes.
class MediaKitPlayer : public PlayerPlatform {
  Q_OBJECT
public:
  // Throws std::runtime_error when libmpv does not start. audioOutput: mpv options that
  // pick the audio output (none: mpv's own choice); one that fails plays muted.
  explicit MediaKitPlayer(const std::vector<MpvOption>& audioOutput = {}, QObject* parent = nullptr);
  ~MediaKitPlayer() override;

  // Only file: and http(s): URLs; the headers go with this item's requests only. At
  // its end the media stays, paused on its last frame: play() starts it again.
  QCoro::Task<void> open(QString url, std::optional<PlayerHeaders> headers) override;
  void play() override;
  void pause() override;
  void seek(std::chrono::milliseconds position) override;
  void setRate(double rate) override;
  void dispose() override;
  // A QQuickFramebufferObject drawing through mpv's OpenGL render API.
  QQuickItem* buildSurface(QQuickItem* parent) override;

  // The surface's render context, made on this engine and owned by it: it is freed
  // before the engine goes (mpv aborts otherwise), and by the surface when its
  // graphics context goes first. Null when it cannot be made or after dispose().
  mpv_render_context* createRenderContext(mpv_render_param* params);
  void freeRenderContext();

  // A surface made its context or went: media waiting for it loads now, or is dropped
  // when the last surface went without drawing.
  Q_INVOKABLE void surfaceChanged();
  // For tests: media opened and waiting for a surface to draw.
  bool holdsLoad() const { return waiting_.has_value(); }

private:
  Q_INVOKABLE void drainEvents();
  // A surface is on its way (built, not drawn yet): mpv would set its video output up
  // without a context, fail it and play without a picture, so loading waits.
  bool waitsForSurface();
  void handle(const mpv_event& event);
  void updatePlaying();
  void failOpen(const QString& message);

  mpv_handle* mpv_ = nullptr;
  std::shared_ptr<MpvRenderLink> render_ = std::make_shared<MpvRenderLink>();
  std::shared_ptr<Pending<void>> opening_;
  struct Load {
    QString url;
    PlayerHeaders headers;
  };
  std::optional<Load> waiting_;
  std::optional<qint64> position_;
  std::optional<qint64> duration_;
  std::optional<bool> playing_;
  std::optional<bool> buffering_;
  bool paused_ = false;
  bool coreIdle_ = true;
  bool ended_ = false;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
