#pragma once

#include <QObject>

#include <functional>

namespace lk {

class SettingsController;
class SettingsControllerEvents;

// The settings controller as a page or card reaches it: the current one (sign-in may
// replace it), and a watch that calls back on every change of its state and on a
// replacement.
struct SettingsAccess {
  std::function<SettingsController*()> controller;
  std::function<void(QObject* context, std::function<void()> changed)> watch;
};

// The access over `controller` (asked at each use; null once its owner is gone) whose
// watch follows each new controller after `events` says the old one was replaced (none:
// the first one only). Callbacks run in the watch's context and end with it.
SettingsAccess followSettings(std::function<SettingsController*()> controller, SettingsControllerEvents* events);

}  // namespace lk
