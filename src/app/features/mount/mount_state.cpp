/*
 * Holds the conversions and row handling behind the drive card's state: mode names to and from
 * text, lookup and replacement of a NAS's row by device id, and the forms handed to QML and to the
 * bug report. Rows are searched in list order, and put() keeps one row per device.
 */
#include "features/mount/mount_state.h"

#include <QVariantMap>

namespace lk {

QString toString(MountMode mode) {
  switch (mode) {
    case MountMode::always:
      return QStringLiteral("always");
    case MountMode::ask:
      return QStringLiteral("ask");
    case MountMode::never:
      return QStringLiteral("never");
  }
  // Reached only by a value outside the enumeration.
  return QStringLiteral("ask");
}

std::optional<MountMode> mountModeFromString(const QString& name) {
  // The match is exact, so "Always" gives none. A new mode must be added to this list as well as
  // to the switch.
  for (MountMode mode : {MountMode::always, MountMode::ask, MountMode::never}) {
    if (toString(mode) == name) return mode;
  }
  return std::nullopt;
}

NasMountStatus NasMountStatus::cleared() const {
  // Starts from defaults and copies the identity only, so busy is reset too, as is any field added
  // later.
  NasMountStatus row;
  row.deviceId = deviceId;
  row.name = name;
  row.isThisComputer = isThisComputer;
  return row;
}

QVariantMap NasMountStatus::toVariant() const {
  QVariantMap map;
  map.insert(QStringLiteral("deviceId"), deviceId);
  map.insert(QStringLiteral("name"), name);
  map.insert(QStringLiteral("mounted"), mounted);
  // An absent path or error reaches QML as empty text, not as undefined.
  map.insert(QStringLiteral("mountPath"), mountPath.value_or(QString()));
  map.insert(QStringLiteral("busy"), busy);
  map.insert(QStringLiteral("lastError"), lastError.value_or(QString()));
  map.insert(QStringLiteral("isThisComputer"), isThisComputer);
  return map;
}

const NasMountStatus* MountState::find(const QString& deviceId) const {
  for (const NasMountStatus& row : nases) {
    // Points into the list, so it must not be kept across a change to the rows.
    if (row.deviceId == deviceId) return &row;
  }
  return nullptr;
}

void MountState::put(NasMountStatus row) {
  for (NasMountStatus& existing : nases) {
    if (existing.deviceId == row.deviceId) {
      existing = std::move(row);
      return;
    }
  }
  nases.append(std::move(row));
}

int MountState::mountedCount() const {
  int count = 0;
  for (const NasMountStatus& row : nases) count += row.mounted ? 1 : 0;
  return count;
}

QVariantList MountState::nasesForQml() const {
  QVariantList list;
  for (const NasMountStatus& row : nases) list.append(row.toVariant());
  return list;
}

QString MountState::signalText() const {
  // With one of three drives mounted in ask mode during a pass: "ask mounted=1/3 busy".
  QString text = toString(mode) + QStringLiteral(" mounted=") + QString::number(mountedCount()) + QLatin1Char('/') +
                 QString::number(nases.size());
  if (busy) text += QStringLiteral(" busy");
  return text;
}

}  // namespace lk
