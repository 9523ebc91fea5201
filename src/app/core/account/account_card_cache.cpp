/*
 * Keeps one card and its owner's uid under two storage keys, as the text of the card's cache form.
 * Each operation catches what storage or parsing throws, lets programming errors through and
 * otherwise ends quietly, so callers see a failed read as no card.
 */
#include "core/account/account_card_cache.h"

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("account");

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

AccountCardCache::AccountCardCache(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

QCoro::Task<std::optional<AccountCard>> AccountCardCache::read(std::optional<QString> uid) {
  try {
    if (uid) {
      const std::optional<QString> owner = co_await scope_(storage_->read(key(kOwnerKey)));
      // An absent owner is unequal to the uid too, so a card stored without one is given only to
      // callers that pass no uid.
      if (owner != uid) co_return std::nullopt;
    }
    const std::optional<QString> text = co_await scope_(storage_->read(key(kCardKey)));
    if (!text) co_return std::nullopt;
    co_return AccountCard::fromCacheJson(text->toUtf8());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

QCoro::Task<void> AccountCardCache::write(AccountCard card, std::optional<QString> uid) {
  try {
    co_await scope_(storage_->write(key(kCardKey), QString::fromUtf8(card.toCacheJson().toText())));
    // Without a uid the owner key keeps whatever it held.
    if (uid) co_await scope_(storage_->write(key(kOwnerKey), *uid));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AccountCardCache::clear() {
  try {
    co_await scope_(storage_->remove(key(kCardKey)));
    co_await scope_(storage_->remove(key(kOwnerKey)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
