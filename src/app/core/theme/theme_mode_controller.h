#pragma once

#include <QObject>

#include <memory>

#include "core/theme/theme_mode.h"
#include "core/utils/task_scope.h"

namespace lk {

class ThemeModeStore;

// The appearance choice in effect. QML reads the mode as its index (0 system,
// 1 light, 2 dark), the Theme singleton's modes.
struct ThemeModeState {
  Q_GADGET
  Q_PROPERTY(int mode READ modeIndex)

public:
  ThemeMode mode = ThemeMode::system;

  int modeIndex() const { return static_cast<int>(mode); }
  bool operator==(const ThemeModeState&) const = default;
};

// Holds the current theme mode for the whole run. Every change to a different
// mode is written to the store without waiting; an unchanged mode writes nothing.
class ThemeModeController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::ThemeModeState state READ state NOTIFY stateChanged)

public:
  ThemeModeController(ThemeMode initial, std::shared_ptr<ThemeModeStore> store, QObject* parent = nullptr);
  ~ThemeModeController() override;

  const ThemeModeState& state() const { return state_; }
  void setMode(ThemeMode mode);
  // "Toggle theme": system -> light -> dark -> system.
  Q_INVOKABLE void toggle();
  // A mode by its index; anything but 0, 1 or 2 is ignored.
  Q_INVOKABLE void setModeIndex(int index);
  // The mode stored by an earlier run, read once at start: taken as the initial
  // mode (not written back) unless the mode was changed meanwhile.
  void restore(ThemeMode stored);

signals:
  void stateChanged();

private:
  ThemeModeState state_;
  bool changed_ = false;
  std::shared_ptr<ThemeModeStore> store_;
  TaskScope scope_;
};

}  // namespace lk
