#pragma once

#include <QObject>

#include <memory>

#include "core/theme/theme_mode.h"

namespace lk {

class ThemeModeStore;

// Holds the current theme mode for the whole run. Every change to a different
// mode is written to the store without waiting; an unchanged mode writes nothing.
class ThemeModeController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ modeIndex WRITE setModeIndex NOTIFY modeChanged)

public:
  ThemeModeController(ThemeMode initial, std::shared_ptr<ThemeModeStore> store, QObject* parent = nullptr);
  ~ThemeModeController() override;

  ThemeMode mode() const { return mode_; }
  void setMode(ThemeMode mode);
  // "Toggle theme": system -> light -> dark -> system.
  Q_INVOKABLE void toggle();

  int modeIndex() const { return static_cast<int>(mode_); }
  void setModeIndex(int index);

signals:
  void modeChanged();

private:
  ThemeMode mode_;
  std::shared_ptr<ThemeModeStore> store_;
};

}  // namespace lk
