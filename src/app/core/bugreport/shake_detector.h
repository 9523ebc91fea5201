#pragma once

#include <functional>

namespace lk {

// Opens the reporter when the computer is shaken. This build has no accelerometer
// source yet: the detector keeps its settings and its running state, and never fires.
class ShakeDetector {
public:
  struct Options {
    double threshold = 15;
    int windowMs = 500;
    int cooldownMs = 3000;
  };

  ShakeDetector(std::function<void()> onShake, Options options, std::function<bool()> enabled)
      : onShake_(std::move(onShake)), options_(options), enabled_(std::move(enabled)) {}

  void start() { running_ = true; }
  void stop() { running_ = false; }
  bool running() const { return running_; }
  const Options& options() const { return options_; }

private:
  std::function<void()> onShake_;
  Options options_;
  std::function<bool()> enabled_;
  bool running_ = false;
};

}  // namespace lk
