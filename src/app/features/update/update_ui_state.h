#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include "features/update/update_status.h"

namespace lk {

// What UpdateUiState::copyWith may change: a field left none keeps its value, except
// `error`, which every copy replaces (none clears it).
struct UpdateUiChanges {
  std::optional<UpdateStatus> status;
  std::optional<QString> appVersion;
  std::optional<bool> busy;
  std::optional<QString> dismissedTag;
  std::optional<QString> error;
};

// What the client knows about the active NAS's software update.
struct UpdateUiState {
  Q_GADGET
  Q_PROPERTY(QVariant status READ statusForQml)
  Q_PROPERTY(QString appVersion MEMBER appVersion)
  Q_PROPERTY(bool busy MEMBER busy)
  Q_PROPERTY(QVariant dismissedTag READ dismissedTagForQml)
  Q_PROPERTY(QString error READ errorForQml)
  Q_PROPERTY(bool showPopup READ showPopup)
  Q_PROPERTY(bool appUpdateAvailable READ appUpdateAvailable)

public:
  std::optional<UpdateStatus> status;  // none until the first answer or event
  QString appVersion;
  bool busy = false;
  std::optional<QString> dismissedTag;
  std::optional<QString> error;

  bool operator==(const UpdateUiState&) const = default;

  UpdateUiState copyWith(const UpdateUiChanges& changes) const;
  // An available release whose tag was not put off (no stored tag differs from every
  // tag, the empty one too).
  bool showPopup() const;
  // The release's tag, less one leading "v", is not this application's version.
  bool appUpdateAvailable() const;

  QVariant statusForQml() const;
  QVariant dismissedTagForQml() const;
  QString errorForQml() const { return error.value_or(QString()); }
};

}  // namespace lk
