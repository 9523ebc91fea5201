// The pull tab's stored position ("bugreports/tab_position"), as another version or a
// damaged disk may have left it. It reads as none or as a number within 0..1, and the
// text written for that number reads back to the very same number.
#include <cmath>
#include <cstdlib>

#include "core/bugreport/tab_position_store.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  // The store reads at most this much; a longer file is none before parsing.
  if (bytes.size() > lk::TabPositionStore::kMaxFileBytes) return 0;
  const std::optional<double> parsed = lk::TabPositionStore::parseNumber(QString::fromUtf8(bytes));
  if (parsed && !std::isfinite(*parsed)) std::abort();
  const std::optional<double> position = lk::TabPositionStore::clamped(parsed);
  if (parsed.has_value() != position.has_value()) std::abort();
  if (!position) return 0;
  if (!(*position >= 0.0 && *position <= 1.0)) std::abort();
  const QString written = lk::TabPositionStore::formatFraction(*position);
  const std::optional<double> again = lk::TabPositionStore::parseNumber(written);
  if (!again || *again != *position) std::abort();
  return 0;
}
