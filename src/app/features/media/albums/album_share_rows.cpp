/*
 * Builds, per album, the list of NAS members one can share with, each marked as shared or not. The
 * store makes a retrying value the first time an album's rows are asked for and hands out that
 * same one afterwards. Its load runs three requests side by side and joins their results, and
 * changed tells listeners which album to read again.
 */
#include "features/media/albums/album_share_rows.h"

#include <QSet>

#include <utility>

#include "features/media/albums/album_requests.h"

namespace lk {

// The user's own row is left out. With members a, b, c, profile a and shares c, d the rows are b
// unshared and c shared; d is no member and gets none.
QList<AlbumShareRow> albumShareRows(const QList<NasMember>& members, const UserProfile& profile,
                                    const QList<NasMember>& shareMembers) {
  QSet<QString> shared;
  for (const NasMember& member : shareMembers) shared.insert(member.uid);
  QList<AlbumShareRow> rows;
  for (const NasMember& member : members)
    if (member.uid != profile.id) rows.append({member, shared.contains(member.uid)});
  return rows;
}

AlbumShareRowsStore::AlbumShareRowsStore(ClientSource client, TimerSource& timers, RetryPolicy retries, QObject* parent)
    : QObject(parent), client_(std::move(client)), timers_(timers), retries_(retries) {}

AlbumShareRowsStore::~AlbumShareRowsStore() = default;

const RetryingValue<QList<AlbumShareRow>>& AlbumShareRowsStore::rows(const QString& albumId) {
  // The lookup inserts an empty pointer for a new album, which the check below fills.
  auto& value = rows_[albumId];
  if (!value) {
    value = std::make_shared<RetryingValue<QList<AlbumShareRow>>>([this, albumId] { return load(albumId); }, timers_,
                                                                  [this, albumId, life = scope_.life()] {
                                                                    if (life) emit changed(albumId);
                                                                  },
                                                                  retries_);
    value->invalidate();
  }
  return *value;
}

void AlbumShareRowsStore::invalidate(const QString& albumId) {
  const auto found = rows_.constFind(albumId);
  // An album whose rows were never asked for is skipped, and constFind adds no entry for it.
  if (found != rows_.constEnd()) (*found)->invalidate();
}

QCoro::Task<QList<AlbumShareRow>> AlbumShareRowsStore::load(QString albumId) {
  // Asked once, so all three requests use the same client even if the chosen NAS changes
  // meanwhile.
  std::shared_ptr<HttpClient> client = client_();
  auto failure = std::make_shared<FirstFailure>();
  auto membersTask = settleInto(failure, fetchMembers(client));
  auto profileTask = settleInto(failure, fetchProfile(client));
  auto sharedTask = settleInto(failure, fetchAlbumShareMembers(client, albumId));
  std::optional<QList<NasMember>> members = co_await scope_(std::move(membersTask));
  std::optional<UserProfile> profile = co_await scope_(std::move(profileTask));
  std::optional<QList<NasMember>> shared = co_await scope_(std::move(sharedTask));
  // Checked only after all three have settled. Past this line each optional holds a value, since
  // settleInto returns none only after a failure was recorded.
  if (failure->error) std::rethrow_exception(failure->error);
  co_return albumShareRows(*members, *profile, *shared);
}

}  // namespace lk
