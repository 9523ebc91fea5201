/*
 * Gives QML a read-only picture of a player plus three inputs: the player itself, the subtitle
 * names and the selected subtitle. Properties are computed on demand from those inputs, and a
 * single signal announces a change in what they derive from. The view controls nothing: it neither
 * owns the player nor calls its commands.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include "features/player/player_controls_notifier.h"

namespace lk {

// What the control bar shows, worked out from the player it is given (never a global
// one): times, the slider, the tooltips and the rows of its two menus.
class PlayerControlsView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* player READ player WRITE setPlayer NOTIFY playerChanged)
  Q_PROPERTY(QStringList subtitleNames READ subtitleNames WRITE setSubtitleNames NOTIFY changed)
  Q_PROPERTY(int subtitleSelected READ subtitleSelected WRITE setSubtitleSelected NOTIFY changed)
  Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
  Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
  Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY changed)
  Q_PROPERTY(double sliderValue READ sliderValue NOTIFY changed)
  Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY changed)
  Q_PROPERTY(bool playing READ playing NOTIFY changed)
  Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY changed)
  Q_PROPERTY(QString speedTooltip READ speedTooltip NOTIFY changed)
  Q_PROPERTY(QVariantList speedRows READ speedRows NOTIFY changed)
  Q_PROPERTY(QVariantList subtitleRows READ subtitleRows NOTIFY changed)
  Q_PROPERTY(bool subtitleIconFilled READ subtitleIconFilled NOTIFY changed)

public:
  using QObject::QObject;

  // Any PlayerControlsNotifier; other objects count as none.
  QObject* player() const { return player_; }
  // Setting the same player again does nothing and emits nothing.
  void setPlayer(QObject* player);
  const QStringList& subtitleNames() const { return subtitleNames_; }
  // Leaves the selected index as it is, even when the new list is shorter or in another order.
  void setSubtitleNames(const QStringList& names);
  int subtitleSelected() const { return subtitleSelected_; }
  // An index into the subtitle names, or -1 for "Off".
  void setSubtitleSelected(int selected);

  QString positionText() const;
  QString durationText() const;
  double sliderMaximum() const;
  double sliderValue() const;
  bool sliderEnabled() const;
  bool playing() const { return state().playing; }
  bool fullscreen() const { return state().fullscreen; }
  QString speedTooltip() const;
  // Builds a new list at each call; a row is a map with value, label, checked and enabled.
  QVariantList speedRows() const;
  QVariantList subtitleRows() const;
  bool subtitleIconFilled() const;

signals:
  void playerChanged();
  // Shared by all properties but player, so one position report makes bindings on the menu rows
  // read again as well.
  void changed();

private:
  // Returned by value because without a player there is only a temporary default state, which
  // reads as 0:00, not playing, at speed 1.
  PlayerState state() const { return player_ ? player_->state() : PlayerState{}; }

  // Not owned. It turns null when the player is destroyed, and the getters then fall back to the
  // default state.
  QPointer<PlayerControlsNotifier> player_;
  // The link to the current player's stateChanged, kept so that a change of player can cut exactly
  // that one.
  QMetaObject::Connection watch_;
  QStringList subtitleNames_;
  int subtitleSelected_ = -1;
};

}  // namespace lk
