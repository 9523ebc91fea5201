#pragma once

#include <QObject>

#include <functional>

namespace lk {

class SettingsController;

// The settings controller as a page reaches it: the current one (sign-in may replace
// it), and a watch that calls back on every change of its state and on a replacement.
struct SettingsAccess {
  std::function<SettingsController*()> controller;
  std::function<void(QObject* context, std::function<void()> changed)> watch;
};

}  // namespace lk
