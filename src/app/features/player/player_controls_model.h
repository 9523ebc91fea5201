#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "features/player/player_state.h"

namespace lk {

// One row of a player menu.
template <typename T>
struct PlayerMenuItem {
  T value;
  QString label;
  bool checked = false;
  bool operator==(const PlayerMenuItem&) const = default;
};

// A row as the pop-up shows it: with no items, one disabled row of the empty text.
struct PlayerMenuRow {
  QVariant value;
  QString label;
  bool checked = false;
  bool enabled = true;
  bool operator==(const PlayerMenuRow&) const = default;
  QVariantMap toVariant() const;
};

template <typename T>
QList<PlayerMenuRow> playerMenuRows(const QList<PlayerMenuItem<T>>& items, const QString& emptyText) {
  QList<PlayerMenuRow> rows;
  if (items.isEmpty()) {
    rows.append({QVariant(), emptyText, false, false});
    return rows;
  }
  for (const PlayerMenuItem<T>& item : items)
    rows.append({QVariant::fromValue(item.value), item.label, item.checked, true});
  return rows;
}

// The seek slider: 0 .. duration (1 while there is none), the value clamped into it.
struct PlayerSlider {
  double maximum = 1.0;
  double value = 0.0;
  bool enabled = false;
  bool operator==(const PlayerSlider&) const = default;
};
PlayerSlider playerSlider(const PlayerState& state);

// The subtitle menu: "Off" (-1) before the names when there are any; selected -1 for none.
QList<PlayerMenuItem<int>> playerSubtitleItems(const QStringList& names, int selected);
inline bool playerSubtitleIconFilled(int selected) { return selected >= 0; }

// The rates the speed menu offers, and its rows for the current rate.
inline constexpr double kPlayerSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
QList<PlayerMenuItem<double>> playerSpeedItems(double current);
QString playerSpeedTooltip(double current);

}  // namespace lk
