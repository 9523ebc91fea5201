#pragma once

#include <QObject>

#include "features/settings/settings_follower.h"

namespace lk {

// A card model that follows the settings controller's state (and its replacement):
// `changed` on every change.
class SettingsCardBase : public QObject {
  Q_OBJECT

public:
  explicit SettingsCardBase(SettingsAccess source, QObject* parent = nullptr);
  ~SettingsCardBase() override;

signals:
  void changed();

protected:
  // The current controller; null once the graph is gone.
  SettingsController* controller();

private:
  SettingsAccess source_;
};

}  // namespace lk
