#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <optional>

namespace lk {

// When drives are mounted without the user asking: always, after a prompt, never.
enum class MountMode { always, ask, never };

QString toString(MountMode mode);
// The mode of that name; none for any other text.
std::optional<MountMode> mountModeFromString(const QString& name);

// One NAS as the drive card shows it.
struct NasMountStatus {
  QString deviceId;
  QString name;
  bool mounted = false;
  std::optional<QString> mountPath;  // the path shown to the user
  bool busy = false;                 // a mount or unmount of this NAS runs
  std::optional<QString> lastError;  // a message for the user
  bool isThisComputer = false;       // the NAS that runs here: never mounted

  bool operator==(const NasMountStatus&) const = default;

  // A fresh row of the same NAS: not mounted, no path, no error.
  NasMountStatus cleared() const;
  QVariantMap toVariant() const;
};

struct MountState {
  Q_GADGET
  Q_PROPERTY(QString mode READ modeName)
  Q_PROPERTY(QVariantList nases READ nasesForQml)
  Q_PROPERTY(bool busy MEMBER busy)
  Q_PROPERTY(bool anyMounted READ anyMounted)
  Q_PROPERTY(QString signalText READ signalText)
public:
  MountMode mode = MountMode::ask;
  // One row per NAS, in the order first seen; later passes replace rows in place.
  QList<NasMountStatus> nases;
  bool busy = false;

  bool operator==(const MountState&) const = default;

  const NasMountStatus* find(const QString& deviceId) const;
  // Replaces the row of that device in place, or adds it last.
  void put(NasMountStatus row);
  int mountedCount() const;
  bool anyMounted() const { return mountedCount() > 0; }

  QString modeName() const { return toString(mode); }
  QVariantList nasesForQml() const;
  // The bug report's state signal: "<mode> mounted=<n>/<all>", then " busy" while busy.
  QString signalText() const;
};

}  // namespace lk

Q_DECLARE_METATYPE(lk::MountState)
