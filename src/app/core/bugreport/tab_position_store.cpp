/*
 * Keeps a short text in one private file and converts between such text and numbers. read() and
 * write() move raw text only, while the static conversions touch no file, so a caller has to chain
 * them: what read() gives goes through parseNumber and then clamped. The folder is asked for anew
 * on each call and nothing is cached.
 */
#include "core/bugreport/tab_position_store.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>

#include "core/bugreport/private_files.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/atomic_file.h"
#include "core/utils/bounded_read.h"

namespace lk {

namespace {

const QString kFolder = QStringLiteral("bugreports");
const QString kFileName = QStringLiteral("tab_position");

}  // namespace

QString TabPositionStore::filePath() const { return appSupportDir_() + u'/' + kFolder + u'/' + kFileName; }

std::optional<QString> TabPositionStore::read() const {
  QFile file(filePath());
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const std::optional<QByteArray> bytes = readAtMost(file, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return QString::fromUtf8(*bytes);
}

void TabPositionStore::write(const QString& text) const {
  try {
    const QString base = appSupportDir_();
    // Without the folder the write is given up silently.
    if (!ensurePrivateFolder(base, kFolder)) return;
    writeFileAtomically(filePath(), text.toUtf8(), kPrivateFileMode);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
  }
}

QString TabPositionStore::formatFraction(double value) {
  // The longest shortest-form double takes 24 characters, so 32 are enough. to_chars adds no
  // terminator, hence the explicit length below.
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return QString();
  return QString::fromLatin1(buffer.data(), end - buffer.data());
}

std::optional<double> TabPositionStore::parseNumber(const QString& text) {
  const QByteArray bytes = text.trimmed().toUtf8();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  // from_chars refuses a leading plus sign, so it is skipped here.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return std::nullopt;
  // from_chars takes "inf" and "nan" too; only digits, a point, a sign and an
  // exponent make a number here.
  const bool plain = std::all_of(begin, end, [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
  if (!plain) return std::nullopt;
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // "1-2" passes the character check but parsing stops after the 1; "1e999" gives a range error.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> TabPositionStore::clamped(std::optional<double> value) {
  // Checked first because std::clamp would hand NaN back unchanged and turn infinity into 1.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 1.0);
}

}  // namespace lk
