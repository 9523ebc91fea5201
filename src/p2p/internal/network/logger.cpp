/*
 * Writes log lines to standard error or keeps them in memory, each logger behind its own mutex so
 * that several threads can log at once.
 */
#include "network/logger.h"

#include <cstdio>
#include <mutex>

namespace lkp {

namespace {
const char* levelName(LogLevel l) {
  switch (l) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  // Reached only by a value outside the enum, as the switch covers each named level.
  return "INFO";
}

class StderrLogger : public Logger {
public:
  void log(LogLevel level, const std::string& message, const LogAttrs& attrs) override {
    std::string line = std::string("level=") + levelName(level) + " msg=\"" + message + "\"";
    for (const auto& [k, v] : attrs) line += " " + k + "=" + v;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

private:
  std::mutex mutex_;
};
}  // namespace

Logger& defaultLogger() {
  static StderrLogger logger;
  return logger;
}

void RecordingLogger::log(LogLevel level, const std::string& message, const LogAttrs& attrs) {
  std::lock_guard lock(mutex_);
  lines_.push_back({level, message, attrs});
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<RecordingLogger::Line> RecordingLogger::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace lkp
