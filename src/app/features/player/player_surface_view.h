#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include "features/player/player_controller.h"

namespace lk {

// Hosts the picture of the player it is given: the engine's surface (buildSurface),
// made when the player is set and filling this item. pictureShown turns true after the
// window's first frame with the picture in it (the engine can only play video once its
// surface has drawn), at once for an engine without a picture.
class PlayerSurfaceView : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* player READ player WRITE setPlayer NOTIFY playerChanged)
  Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY playerChanged)
  Q_PROPERTY(bool pictureShown READ pictureShown NOTIFY pictureShownChanged)
public:
  explicit PlayerSurfaceView(QQuickItem* parent = nullptr) : QQuickItem(parent) {}

  // A PlayerController; other objects count as none.
  QObject* player() const { return player_; }
  void setPlayer(QObject* player);
  bool hasPicture() const { return surface_ != nullptr; }
  QQuickItem* surface() const { return surface_; }
  bool pictureShown() const { return pictureShown_; }

signals:
  void playerChanged();
  void pictureShownChanged();

protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
  void watchFirstFrame();
  void setPictureShown();

  QPointer<PlayerController> player_;
  QPointer<QQuickItem> surface_;
  bool pictureShown_ = false;
  QMetaObject::Connection frameWatch_;
};

}  // namespace lk
