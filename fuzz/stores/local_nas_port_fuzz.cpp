// The remembered local NAS as secure storage holds it: any keys and values. A port
// reads only from a decimal integer (anything else as none), the id as it is; a
// notifier restores both; a NAS found writes the port and the id, which read back as
// found, and every other key stays as it was.
#include <QRegularExpression>

#include <climits>
#include <cstdlib>

#include "core/network/local_nas_port.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

namespace {

// Whether a port read from text could have come from it: digits with at most a sign,
// around which Qt allows white space.
bool looksDecimal(const QString& text) {
  static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
  return decimal.match(text).hasMatch();
}

// The port a text the store wrote itself names, or none.
std::optional<int> writtenPort(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok || QString::number(value) != text || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return int(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  using Store = lk::SecureLocalNasPortStore;
  const QString portKey = QString::fromLatin1(Store::kPortKey);
  const QString idKey = QString::fromLatin1(Store::kDeviceIdKey);
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  auto store = std::make_shared<Store>(storage);

  const Store::Stored read = lk::fuzz::runTask(store->read());
  const std::optional<QString> id = stored.contains(idKey) ? std::optional<QString>(stored.value(idKey)) : std::nullopt;
  if (read.deviceId != id) std::abort();
  if (!stored.contains(portKey) && read.port) std::abort();
  const QString portText = stored.value(portKey);
  if (read.port && !looksDecimal(portText)) std::abort();
  const std::optional<int> written = writtenPort(portText);
  if (written && read.port != written) std::abort();
  const std::optional<int> port = read.port;

  {
    lk::LocalNasPortNotifier notifier(store);
    lk::fuzz::runTask(notifier.waitRestored());
    if (notifier.port() != port || notifier.deviceId() != id) std::abort();
    notifier.found(7071, QStringLiteral("dev-\u00e9 1"));
    if (notifier.port() != 7071) std::abort();
  }
  // The notifier's write may still be running: the store writes again, to the end.
  lk::fuzz::runTask(store->write(7071, QStringLiteral("dev-\u00e9 1")));
  const Store::Stored back = lk::fuzz::runTask(store->read());
  if (back.port != 7071 || back.deviceId != QStringLiteral("dev-\u00e9 1")) std::abort();
  QMap<QString, QString> expected = stored;
  expected.insert(portKey, QStringLiteral("7071"));
  expected.insert(idKey, QStringLiteral("dev-\u00e9 1"));
  if (storage->values() != expected) std::abort();
  return 0;
}
