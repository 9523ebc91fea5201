/*
 * Keeps one entry per registry key and fills it by asynchronous reads through the current cloud
 * client. Openings, member events and client changes all lead to fetch, which signals a change
 * when it starts and when it lands. Each entry's run number lets the newest of several overlapping
 * reads win.
 */
#include "features/members/cloud_member_lists.h"

#include "core/api/cloud_api_client.h"
#include "core/api/cloud_results.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("members");
}  // namespace

CloudMemberLists::CloudMemberLists(ClientProvider client, QObject* parent)
    : QObject(parent), client_(std::move(client)) {}

CloudMemberLists::~CloudMemberLists() = default;

// A running read is left to finish. Otherwise a finished entry is read again if stale or if the
// provider now gives another client, even when clientReplaced was not called.
void CloudMemberLists::sheetShown(const QString& registryKey) {
  Entry& entry = entries_[registryKey];
  ++entry.shown;
  if (entry.loading) return;
  std::shared_ptr<CloudApiClient> client = client_ ? client_() : nullptr;
  const bool replaced = entry.done && entry.client != client.get();
  if (!entry.done || entry.stale || replaced) refetch(registryKey);
}

// Counts openings: with two sheets on one key, closing one leaves 1 and events still refetch. The
// entry itself stays.
void CloudMemberLists::sheetHidden(const QString& registryKey) {
  auto it = entries_.find(registryKey);
  if (it != entries_.end() && it->shown > 0) --it->shown;
}

// The phase depends on done, not on loading, so a refetch keeps the earlier phase and members.
QVariantMap CloudMemberLists::stateFor(const QString& registryKey, int) const {
  const auto it = entries_.constFind(registryKey);
  QString phase = QStringLiteral("loading");
  QVariantList members;
  if (it != entries_.constEnd() && it->done) {
    if (!it->list)
      phase = QStringLiteral("unavailable");
    else if (it->list->members.isEmpty())
      phase = QStringLiteral("empty");
    else
      phase = QStringLiteral("members");
    if (it->list) members = it->list->toVariant();
  }
  return {{QStringLiteral("phase"), phase}, {QStringLiteral("members"), members}};
}

std::optional<CloudMemberList> CloudMemberLists::list(const QString& registryKey) const {
  const auto it = entries_.constFind(registryKey);
  if (it == entries_.constEnd()) return std::nullopt;
  return it->list;
}

bool CloudMemberLists::loading(const QString& registryKey) const {
  const auto it = entries_.constFind(registryKey);
  return it != entries_.constEnd() && it->loading;
}

void CloudMemberLists::membersEvent() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->shown > 0) refetch(it.key());
}

void CloudMemberLists::clientReplaced() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->shown > 0)
      refetch(it.key());
    else
      it->stale = true;
  }
}

void CloudMemberLists::refetch(const QString& registryKey) { scope_.start(fetch(registryKey)); }

void CloudMemberLists::bump() {
  ++revision_;
  emit changed();
}

// The key is a copy because callers pass references that need not last across the wait. The shared
// pointer likewise keeps the client alive until the answer.
QCoro::Task<void> CloudMemberLists::fetch(QString registryKey) {
  std::shared_ptr<CloudApiClient> client = client_ ? client_() : nullptr;
  int run = 0;
  {
    Entry& entry = entries_[registryKey];
    run = ++entry.run;
    entry.loading = true;
    entry.stale = false;
    entry.client = client.get();
  }
  bump();
  std::optional<CloudMemberList> list;
  if (client) {
    try {
      const MembersResult result = co_await scope_(client->getMembers(registryKey));
      if (result.status == MembersStatus::ok) list = decodeCloudMemberList(result.members);
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  Entry& entry = entries_[registryKey];
  // If run 1 lands after run 2 began, it leaves the entry alone, and loading stays true until run
  // 2 lands.
  if (entry.run != run) co_return;  // a newer read of this key lands instead
  entry.loading = false;
  entry.done = true;
  // A failed read, or one without a client, replaces an earlier list with none.
  entry.list = std::move(list);
  bump();
}

}  // namespace lk
