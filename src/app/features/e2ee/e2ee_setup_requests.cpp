/*
 * Matches each pushed set-up page to the coroutine waiting for it, through an id that goes out in
 * the page's extra and comes back with the answer.
 */
#include "features/e2ee/e2ee_setup_requests.h"

#include <QVariantMap>

namespace lk {

namespace {
const QString kRequestKey = QStringLiteral("e2eeSetupRequest");
}

E2eeSetupRequests::E2eeSetupRequests(PushPage push, QObject* parent) : QObject(parent), push_(std::move(push)) {}

E2eeSetupRequests::~E2eeSetupRequests() {
  // Emptied first, so that nothing a woken waiter does can touch the table under the loop.
  const auto open = std::exchange(open_, {});
  for (const auto& pending : open) pending->set(false);
}

QCoro::Task<bool> E2eeSetupRequests::push() {
  if (!push_) co_return false;
  const int id = ++next_;
  auto answer = Pending<bool>::create();
  // Stored before the push, as the page may answer at once.
  open_.insert(id, answer);
  QVariantMap extra;
  extra.insert(kRequestKey, id);
  push_(extra);
  const bool completed = co_await scope_(*answer);
  co_return completed;
}

std::optional<int> E2eeSetupRequests::requestIn(const QVariant& extra) {
  const QVariantMap map = extra.toMap();
  const auto found = map.constFind(kRequestKey);
  if (found == map.constEnd()) return std::nullopt;
  bool ok = false;
  const int id = found->toInt(&ok);
  if (!ok || id <= 0) return std::nullopt;
  return id;
}

void E2eeSetupRequests::answer(int id, bool completed) {
  // take removes the entry, so a second answer finds a null pointer.
  const std::shared_ptr<Pending<bool>> pending = open_.take(id);
  if (pending) pending->set(completed);
}

}  // namespace lk
