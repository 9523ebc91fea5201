/*
 * Derives what the bar shows from the player's current state at each read, caching nothing. The
 * setters and the player's own stateChanged all end in the changed signal, which makes QML
 * bindings read the getters again.
 */
#include "features/player/player_controls_view.h"

#include "features/player/player_controls_model.h"
#include "features/player/player_format.h"

namespace lk {

namespace {

// Turns typed menu items into a list of maps, a form that QML can read by key.
template <typename T>
QVariantList rowsFor(const QList<PlayerMenuItem<T>>& items, const QString& emptyText) {
  QVariantList rows;
  for (const PlayerMenuRow& row : playerMenuRows(items, emptyText)) rows.append(row.toVariant());
  return rows;
}

}  // namespace

// An object of another type casts to null and so clears the player, just as passing null does.
void PlayerControlsView::setPlayer(QObject* object) {
  PlayerControlsNotifier* player = qobject_cast<PlayerControlsNotifier*>(object);
  if (player == player_) return;
  // Without this the former player would go on triggering changed. On the first call the handle is
  // empty and disconnecting does nothing.
  disconnect(watch_);
  player_ = player;
  if (player_) watch_ = connect(player_, &PlayerControlsNotifier::stateChanged, this, &PlayerControlsView::changed);
  emit playerChanged();
  // Needed besides playerChanged, because the times, slider and menus notify through changed
  // alone.
  emit changed();
}

void PlayerControlsView::setSubtitleNames(const QStringList& names) {
  if (names == subtitleNames_) return;
  subtitleNames_ = names;
  emit changed();
}

void PlayerControlsView::setSubtitleSelected(int selected) {
  if (selected == subtitleSelected_) return;
  subtitleSelected_ = selected;
  emit changed();
}

QString PlayerControlsView::positionText() const { return formatPlayerTime(state().positionSeconds); }
QString PlayerControlsView::durationText() const { return formatPlayerTime(state().durationSeconds); }
double PlayerControlsView::sliderMaximum() const { return playerSlider(state()).maximum; }
double PlayerControlsView::sliderValue() const { return playerSlider(state()).value; }
bool PlayerControlsView::sliderEnabled() const { return playerSlider(state()).enabled; }
QString PlayerControlsView::speedTooltip() const { return playerSpeedTooltip(state().speed); }
// The empty text is never shown, since the list of speeds is fixed and not empty.
QVariantList PlayerControlsView::speedRows() const { return rowsFor(playerSpeedItems(state().speed), QString()); }

QVariantList PlayerControlsView::subtitleRows() const {
  // With no names the item list is empty, without even "Off", and becomes one disabled row with
  // this text.
  return rowsFor(playerSubtitleItems(subtitleNames_, subtitleSelected_), QStringLiteral("No subtitles found"));
}

bool PlayerControlsView::subtitleIconFilled() const { return playerSubtitleIconFilled(subtitleSelected_); }

}  // namespace lk
