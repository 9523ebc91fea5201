/*
 * Works out the slider and menu rows from plain values, with no player or QML object involved, so
 * equal input gives equal output.
 */
#include "features/player/player_controls_model.h"

#include <QVariantMap>

#include <algorithm>

#include "features/player/player_format.h"

namespace lk {

QVariantMap PlayerMenuRow::toVariant() const {
  return {{QStringLiteral("value"), value},
          {QStringLiteral("label"), label},
          {QStringLiteral("checked"), checked},
          {QStringLiteral("enabled"), enabled}};
}

// A position past the end is held at it: 70 of 59.5 gives 59.5. With no duration the range is 0 to
// 1 and the slider is disabled.
PlayerSlider playerSlider(const PlayerState& state) {
  const bool known = state.durationSeconds > 0;
  const double maximum = known ? state.durationSeconds : 1.0;
  return {maximum, std::clamp(state.positionSeconds, 0.0, maximum), known};
}

QList<PlayerMenuItem<int>> playerSubtitleItems(const QStringList& names, int selected) {
  QList<PlayerMenuItem<int>> items;
  if (names.isEmpty()) return items;
  items.append({-1, QStringLiteral("Off"), selected == -1});
  // The value is the index in names, one less than the row's place because "Off" comes first.
  for (int i = 0; i < names.size(); ++i) items.append({i, names.at(i), selected == i});
  return items;
}

QList<PlayerMenuItem<double>> playerSpeedItems(double current) {
  QList<PlayerMenuItem<double>> items;
  // Exact comparison: a rate outside the list, such as 1.1, leaves all rows unchecked.
  for (const double speed : kPlayerSpeeds) items.append({speed, playerSpeedLabel(speed), speed == current});
  return items;
}

QString playerSpeedTooltip(double current) { return QStringLiteral("Speed ") + playerSpeedLabel(current); }

}  // namespace lk
