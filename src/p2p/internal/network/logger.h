#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lkp {

enum class LogLevel { Debug, Info, Warn, Error };

using LogAttrs = std::vector<std::pair<std::string, std::string>>;

// A structured logger: a message with levels and ordered key-value attributes.
class Logger {
public:
  virtual ~Logger() = default;
  virtual void log(LogLevel level, const std::string& message, const LogAttrs& attrs) = 0;
  void info(const std::string& m, const LogAttrs& a = {}) { log(LogLevel::Info, m, a); }
  void warn(const std::string& m, const LogAttrs& a = {}) { log(LogLevel::Warn, m, a); }
};

// The process-wide default logger (standard error); never null.
Logger& defaultLogger();
inline Logger& orDefault(Logger* l) { return l ? *l : defaultLogger(); }

// Remembers every line; for tests and for callers that forward lines elsewhere.
class RecordingLogger : public Logger {
public:
  struct Line {
    LogLevel level;
    std::string message;
    LogAttrs attrs;
    std::string attr(const std::string& key) const {
      for (const auto& [k, v] : attrs)
        if (k == key) return v;
      return {};
    }
  };
  void log(LogLevel level, const std::string& message, const LogAttrs& attrs) override;
  std::vector<Line> lines() const;

private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace lkp
