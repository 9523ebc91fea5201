#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/utils/task_scope.h"

namespace lk {

class AccountCardStore;

// The current account card for screens: the user's own cached copy first, then the
// cloud's. Sign-out drops it (the graph makes a new one).
class AccountCardNotifier : public QObject {
  Q_OBJECT
public:
  explicit AccountCardNotifier(std::shared_ptr<AccountCardStore> store, QObject* parent = nullptr);

  // None before the first read ends, after a failed first read, and without a card.
  const std::optional<AccountCard>& card() const { return card_; }
  bool loaded() const { return loaded_; }
  bool failed() const { return failed_; }
  // The decoded avatar of the card's profile; none while loading, after a failure,
  // without a card, a profile or a decodable picture.
  std::optional<QByteArray> avatarBytes() const;

  // Reads with the cached copy preferred, then starts a refresh without waiting.
  QCoro::Task<void> build();
  // Reads the cloud first and replaces the card (none included); a failure keeps the
  // card there was.
  QCoro::Task<void> refresh();

signals:
  void cardChanged();

private:
  void settle(std::optional<AccountCard> card);

  std::shared_ptr<AccountCardStore> store_;
  std::optional<AccountCard> card_;
  bool loaded_ = false;
  bool failed_ = false;
  TaskScope scope_;
};

}  // namespace lk
