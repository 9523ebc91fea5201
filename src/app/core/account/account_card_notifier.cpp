/*
 * Holds the card that screens show and announces changes through cardChanged. build reads with the
 * cache preferred, then starts refresh in its scope; both end in settle when the read succeeds.
 */
#include "core/account/account_card_notifier.h"

#include "core/account/account_card_store.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("account");
}  // namespace

AccountCardNotifier::AccountCardNotifier(std::shared_ptr<AccountCardStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {}

std::optional<QByteArray> AccountCardNotifier::avatarBytes() const {
  if (!card_ || !card_->profile) return std::nullopt;
  return tryDecodeAvatar(card_->profile->avatarB64);
}

void AccountCardNotifier::settle(std::optional<AccountCard> card) {
  card_ = std::move(card);
  loaded_ = true;
  failed_ = false;
  emit cardChanged();
}

QCoro::Task<void> AccountCardNotifier::build() {
  // The coroutine holds its own reference to the store across the wait.
  auto store = store_;
  std::optional<AccountCard> card;
  bool readFailed = false;
  try {
    card = co_await scope_(store->read(true));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    readFailed = true;
  }
  if (readFailed) {
    failed_ = true;
    emit cardChanged();
  } else {
    settle(std::move(card));
  }
  // Started after a failed first read as well: if this one succeeds, settle clears failed_ and
  // sets loaded_.
  scope_.start(refresh());
}

QCoro::Task<void> AccountCardNotifier::refresh() {
  auto store = store_;
  try {
    std::optional<AccountCard> card = co_await scope_(store->read(false));
    settle(std::move(card));
  } catch (...) {
    // settle was not reached, so the card and both flags stay and no signal goes out.
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
