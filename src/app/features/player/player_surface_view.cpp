/*
 * Swaps the engine's picture when the player changes and reports its first frame. Setting a player
 * and entering a scene both start the watch, since either can come first. Once true, pictureShown_
 * stays true, even for a later player.
 */
#include "features/player/player_surface_view.h"

#include <QQuickWindow>

namespace lk {

void PlayerSurfaceView::setPlayer(QObject* object) {
  auto* player = qobject_cast<PlayerController*>(object);
  if (player == player_) return;
  // The old picture goes before its successor is built; deleting null is harmless.
  delete surface_.data();
  player_ = player;
  surface_ = player ? player->platform().buildSurface(this) : nullptr;
  emit playerChanged();
  watchFirstFrame();
}

void PlayerSurfaceView::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) watchFirstFrame();
}

void PlayerSurfaceView::watchFirstFrame() {
  if (pictureShown_ || !player_) return;
  if (!surface_) {
    setPictureShown();
    return;
  }
  QQuickWindow* shownIn = window();
  if (!shownIn || frameWatch_) return;
  // frameSwapped comes from the render thread: queued to ours, once.
  frameWatch_ = connect(shownIn, &QQuickWindow::frameSwapped, this, &PlayerSurfaceView::setPictureShown,
                        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  // An idle window may draw nothing, and frameSwapped would then not arrive.
  shownIn->update();
}

void PlayerSurfaceView::setPictureShown() {
  if (pictureShown_) return;
  pictureShown_ = true;
  emit pictureShownChanged();
}

}  // namespace lk
