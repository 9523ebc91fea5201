#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace lk {

// The pull tab's place along the top edge, kept across runs in
// "bugreports/tab_position" under the application-support folder as decimal text.
// Neither read nor write ever fails towards the caller: a missing, unreadable or
// corrupt file reads as none, and a failed write keeps the old file.
class TabPositionStore {
public:
  // The file holds one short number; anything longer is not ours.
  static constexpr qint64 kMaxFileBytes = 64;

  explicit TabPositionStore(std::function<QString()> appSupportDir) : appSupportDir_(std::move(appSupportDir)) {}

  QString filePath() const;
  // The file's text; none when it is missing, unreadable or over kMaxFileBytes.
  std::optional<QString> read() const;
  // Stores text, making the private "bugreports" folder first; every error is swallowed.
  void write(const QString& text) const;

  // The shortest decimal text that reads back as the same double ("0.5", "0.1").
  static QString formatFraction(double value);
  // A finite decimal number (surrounding white space allowed); none for anything else,
  // "NaN" and "Infinity" included.
  static std::optional<double> parseNumber(const QString& text);
  // None for none, NaN or an infinite value; otherwise the value clamped to 0..1.
  static std::optional<double> clamped(std::optional<double> value);

private:
  std::function<QString()> appSupportDir_;
};

}  // namespace lk
