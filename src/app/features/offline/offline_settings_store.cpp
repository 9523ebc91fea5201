/*
 * Turns the settings into a small JSON text and back, and keeps that text under one key of the
 * secure storage. Reading is lenient and falls back to the defaults, while writing lets a failure
 * through to the caller.
 */
#include "features/offline/offline_settings_store.h"

#include <optional>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

const char* const kBudget = "budgetBytes";
const char* const kMeteredLimit = "meteredUploadLimitBytes";

}  // namespace

OfflineSettings decodeOfflineSettings(const QString& text) {
  const OfflineSettings defaults;
  const std::optional<QJsonObject> root = json_read::parseObject(text.toUtf8());
  if (!root) return defaults;
  OfflineSettings settings;
  try {
    // A missing or null key gives no value and takes its default. A value of the wrong type throws
    // instead, and the catch then drops a budget already read, so the two numbers are never a mix
    // of good and bad input.
    settings.budgetBytes = json_read::integer(*root, QLatin1String(kBudget)).value_or(defaults.budgetBytes);
    settings.meteredUploadLimitBytes =
        json_read::integer(*root, QLatin1String(kMeteredLimit)).value_or(defaults.meteredUploadLimitBytes);
  } catch (const JsonFormatError&) {
    return defaults;
  }
  return settings;
}

QString encodeOfflineSettings(const OfflineSettings& settings) {
  OrderedJson root = OrderedJson::object();
  // The insertion order is the order in the text: the budget comes first, then the limit.
  root.insert(QLatin1String(kBudget), settings.budgetBytes);
  root.insert(QLatin1String(kMeteredLimit), settings.meteredUploadLimitBytes);
  return QString::fromUtf8(root.toText());
}

SecureOfflineSettingsStore::SecureOfflineSettingsStore(std::shared_ptr<SecureStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<OfflineSettings> SecureOfflineSettingsStore::read() {
  OfflineSettings settings;
  try {
    const QString key = QString::fromLatin1(kKey);
    auto reading = storage_->read(key);
    const std::optional<QString> text = co_await std::move(reading);
    if (text) settings = decodeOfflineSettings(*text);
  } catch (...) {
    // A refusal of the keychain (SecureStorageError) reads as the defaults.
    rethrowIfProgrammingError(QStringLiteral("offline"));
    // Reached when the exception was not rethrown as a programming error.
    settings = OfflineSettings();
  }
  co_return settings;
}

QCoro::Task<void> SecureOfflineSettingsStore::write(OfflineSettings settings) {
  const QString key = QString::fromLatin1(kKey);
  const QString text = encodeOfflineSettings(settings);
  auto writing = storage_->write(key, text);
  co_await std::move(writing);
}

}  // namespace lk
