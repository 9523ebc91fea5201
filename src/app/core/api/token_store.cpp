/*
 * Stores NAS token pairs in secure storage and decides whether a write that comes late may still
 * stand. The active and scoped stores hold no tokens; both forward to one shared NasTokenStore,
 * whose in-memory counts rise when a pair is revoked. A caller takes writeEpoch before a long wait
 * and hands it to saveIfCurrent, which compares the count before writing and again afterwards,
 * because other calls can run during each co_await. The pending store keeps its pair out of
 * storage until copyInto. The functions at the end only decode claims from a token.
 */
#include "core/api/token_store.h"

#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>

#include <cstdlib>

#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {
QString key(const char* name) { return QString::fromLatin1(name); }

// An expiry past this many seconds from 1970 is no date we read.
constexpr qint64 kLatestExpirySeconds = 1'000'000'000'000;
}  // namespace

NasTokenStore::NasTokenStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

// The counts only rise, so an equal sum means that neither part moved since the epoch was taken.
// With a global count of 1 and a device count of 2 the value is 3; either kind of revocation makes
// it 4. A device without an entry counts as 0.
quint64 NasTokenStore::revocationValue(const std::optional<QString>& deviceKey) const {
  return globalCount_ + (deviceKey ? deviceCounts_.value(*deviceKey, 0) : unassignedCount_);
}

// Each call holds the store and the storage through its waits.
QCoro::Task<void> NasTokenStore::setActive(QString deviceId) {
  // Needed because save and clearUnassigned run on this object after several waits.
  // shared_from_this throws unless a shared_ptr already owns the store.
  auto self = shared_from_this();
  auto storage = storage_;
  // Raised before the first wait, so a saveIfCurrent of the unassigned pair that is already under
  // way finds a changed count at its last check and removes what it wrote.
  ++unassignedCount_;
  co_await storage->write(key(kActiveDeviceIdKey), deviceId);
  const std::optional<QString> access = co_await storage->read(key(kUnassignedAccessKey));
  const std::optional<QString> refresh = co_await storage->read(key(kUnassignedRefreshKey));
  // Half a pair is neither moved nor deleted; it stays under its unassigned key.
  if (!access || !refresh) co_return;
  // The access entry alone decides whether the NAS has tokens of its own.
  const std::optional<QString> own = co_await storage->read(accessKey(deviceId));
  if (!own) co_await self->save(deviceId, *access, *refresh);
  // Comes after the copy, so a save that throws leaves the unassigned pair in place.
  co_await self->clearUnassigned();
}

QCoro::Task<void> NasTokenStore::clearActive() {
  auto storage = storage_;
  co_await storage->remove(key(kActiveDeviceIdKey));
}

QCoro::Task<std::optional<QString>> NasTokenStore::activeDeviceId() {
  auto storage = storage_;
  co_return co_await storage->read(key(kActiveDeviceIdKey));
}

QCoro::Task<std::optional<QString>> NasTokenStore::access(QString deviceId) {
  auto storage = storage_;
  co_return co_await storage->read(accessKey(deviceId));
}

QCoro::Task<std::optional<QString>> NasTokenStore::refresh(QString deviceId) {
  auto storage = storage_;
  co_return co_await storage->read(refreshKey(deviceId));
}

// Raises no count, so epochs taken before a plain save stay valid. The parameters are taken by
// value because the coroutine still needs them after its first wait.
QCoro::Task<void> NasTokenStore::save(QString deviceId, QString access, QString refresh) {
  auto storage = storage_;
  co_await storage->write(accessKey(deviceId), access);
  co_await storage->write(refreshKey(deviceId), refresh);
}

QCoro::Task<void> NasTokenStore::clear(QString deviceId) {
  auto storage = storage_;
  // Raised before the removals, so a saveIfCurrent waiting in its own write notices the revocation
  // even if its tokens land after these keys are gone.
  ++deviceCounts_[deviceId];
  co_await storage->remove(accessKey(deviceId));
  co_await storage->remove(refreshKey(deviceId));
}

QCoro::Task<void> NasTokenStore::clearAll() {
  auto self = shared_from_this();
  auto storage = storage_;
  // One step revokes the epochs of all devices and of the unassigned pair, including devices
  // without an entry in deviceCounts_.
  ++globalCount_;
  // The loop walks this copy, so removing entries does not disturb the iteration. Tokens that a
  // running saveIfCurrent stores after this read are taken back by that call, since the global
  // count has moved.
  const QMap<QString, QString> all = co_await storage->readAll();
  for (auto it = all.keyBegin(); it != all.keyEnd(); ++it) {
    if (it->startsWith(QLatin1String(kAccessPrefix)) || it->startsWith(QLatin1String(kRefreshPrefix)))
      co_await storage->remove(*it);
  }
  co_await self->clearUnassigned();
  co_await storage->remove(key(kActiveDeviceIdKey));
}

QCoro::Task<std::optional<QString>> NasTokenStore::unassignedAccess() {
  auto storage = storage_;
  co_return co_await storage->read(key(kUnassignedAccessKey));
}

QCoro::Task<std::optional<QString>> NasTokenStore::unassignedRefresh() {
  auto storage = storage_;
  co_return co_await storage->read(key(kUnassignedRefreshKey));
}

QCoro::Task<void> NasTokenStore::saveUnassigned(QString access, QString refresh) {
  auto storage = storage_;
  co_await storage->write(key(kUnassignedAccessKey), access);
  co_await storage->write(key(kUnassignedRefreshKey), refresh);
}

// Raises no count. Callers that mean to revoke do so themselves first: setActive and
// ActiveNasTokenStore::clear raise the unassigned count, clearAll the global one.
QCoro::Task<void> NasTokenStore::clearUnassigned() {
  auto storage = storage_;
  co_await storage->remove(key(kUnassignedAccessKey));
  co_await storage->remove(key(kUnassignedRefreshKey));
}

// The stores copy their members into locals first: a store may be dropped while
// one of its calls waits.
QCoro::Task<std::optional<QString>> ActiveNasTokenStore::access() {
  auto tokens = tokens_;
  // Read again on each call, so the same store object follows a switch to another NAS.
  const std::optional<QString> active = co_await tokens->activeDeviceId();
  if (active) co_return co_await tokens->access(*active);
  co_return co_await tokens->unassignedAccess();
}

QCoro::Task<std::optional<QString>> ActiveNasTokenStore::refresh() {
  auto tokens = tokens_;
  const std::optional<QString> active = co_await tokens->activeDeviceId();
  if (active) co_return co_await tokens->refresh(*active);
  co_return co_await tokens->unassignedRefresh();
}

QCoro::Task<void> ActiveNasTokenStore::save(QString access, QString refresh) {
  auto tokens = tokens_;
  const std::optional<QString> active = co_await tokens->activeDeviceId();
  if (active)
    co_await tokens->save(*active, access, refresh);
  else
    co_await tokens->saveUnassigned(access, refresh);
}

QCoro::Task<void> ActiveNasTokenStore::clear() {
  auto tokens = tokens_;
  // Done before the wait for the active id, so a late write of the unassigned pair is refused
  // whichever NAS turns out to be active. The device's own count rises inside tokens->clear.
  tokens->revokeUnassigned();
  const std::optional<QString> active = co_await tokens->activeDeviceId();
  if (active) co_await tokens->clear(*active);
  co_await tokens->clearUnassigned();
}

QCoro::Task<TokenWriteEpoch> ActiveNasTokenStore::writeEpoch() {
  auto tokens = tokens_;
  const std::optional<QString> active = co_await tokens->activeDeviceId();
  co_return TokenWriteEpoch{active, tokens->revocationValue(active)};
}

QCoro::Task<bool> ActiveNasTokenStore::saveIfCurrent(QString access, QString refresh, TokenWriteEpoch epoch) {
  auto tokens = tokens_;
  // Refuses an epoch that is already revoked without touching storage.
  if (tokens->revocationValue(epoch.deviceId) != epoch.value) co_return false;
  // The count alone does not cover an epoch taken while setActive was still writing the active id:
  // it names no device yet already holds the raised count. Reading the id again catches that case.
  if (!epoch.deviceId) {
    const std::optional<QString> active = co_await tokens->activeDeviceId();
    if (active) co_return false;
    // The read waited: look again before writing.
    if (tokens->revocationValue(epoch.deviceId) != epoch.value) co_return false;
  }
  // The target comes from the epoch, not from the current active id. A switch raises only the
  // unassigned count, so a pair renewed for the earlier NAS is still stored under that NAS.
  if (epoch.deviceId)
    co_await tokens->save(*epoch.deviceId, access, refresh);
  else
    co_await tokens->saveUnassigned(access, refresh);
  // The save waits twice, and a revocation may have removed the keys before these writes landed.
  // With an epoch value of 0, a clearAll meanwhile makes the value 1, and the pair is removed
  // again. Undoing through clear raises the device count once more, which ends other open epochs
  // of that NAS too.
  if (tokens->revocationValue(epoch.deviceId) != epoch.value) {
    // Revoked while writing: take back what was written.
    if (epoch.deviceId)
      co_await tokens->clear(*epoch.deviceId);
    else
      co_await tokens->clearUnassigned();
    co_return false;
  }
  co_return true;
}

QCoro::Task<std::optional<QString>> ScopedTokenStore::access() {
  auto tokens = tokens_;
  // deviceId_ is copied into the callee's parameter before any wait, so only tokens has to be held
  // here.
  co_return co_await tokens->access(deviceId_);
}

QCoro::Task<std::optional<QString>> ScopedTokenStore::refresh() {
  auto tokens = tokens_;
  co_return co_await tokens->refresh(deviceId_);
}

QCoro::Task<void> ScopedTokenStore::save(QString access, QString refresh) {
  auto tokens = tokens_;
  co_await tokens->save(deviceId_, access, refresh);
}

QCoro::Task<void> ScopedTokenStore::clear() {
  auto tokens = tokens_;
  co_await tokens->clear(deviceId_);
}

QCoro::Task<TokenWriteEpoch> ScopedTokenStore::writeEpoch() {
  co_return TokenWriteEpoch{deviceId_, tokens_->revocationValue(deviceId_)};
}

QCoro::Task<bool> ScopedTokenStore::saveIfCurrent(QString access, QString refresh, TokenWriteEpoch epoch) {
  auto tokens = tokens_;
  // Copied because it is used again after the save, when this store may be gone.
  const QString deviceId = deviceId_;
  // Only the epoch's value is compared, against this store's own device, so the epoch has to come
  // from a store of the same NAS.
  if (tokens->revocationValue(deviceId) != epoch.value) co_return false;
  co_await tokens->save(deviceId, access, refresh);
  if (tokens->revocationValue(deviceId) != epoch.value) {
    co_await tokens->clear(deviceId);
    co_return false;
  }
  co_return true;
}

// Copies: QCoro moves from an lvalue given to co_return.
QCoro::Task<std::optional<QString>> PendingTokenStore::access() {
  std::optional<QString> copy = access_;
  co_return copy;
}

QCoro::Task<std::optional<QString>> PendingTokenStore::refresh() {
  std::optional<QString> copy = refresh_;
  co_return copy;
}

QCoro::Task<void> PendingTokenStore::save(QString access, QString refresh) {
  access_ = std::move(access);
  refresh_ = std::move(refresh);
  // Nothing is awaited; the bare co_return is what makes this body a coroutine.
  co_return;
}

QCoro::Task<void> PendingTokenStore::clear() {
  access_.reset();
  refresh_.reset();
  co_return;
}

QCoro::Task<void> PendingTokenStore::copyInto(ScopedTokenStore& target) {
  // Without both tokens the target keeps what it had. The copy goes through the plain save, so no
  // epoch is checked, and the pair stays held here until clear.
  if (!access_ || !refresh_) co_return;
  const QString access = *access_;
  const QString refresh = *refresh_;
  co_await target.save(access, refresh);
}

std::optional<QJsonObject> jwtClaims(const QString& token) {
  const QStringList parts = token.split(u'.');
  if (parts.size() != 3) return std::nullopt;
  QByteArray payload = parts.at(1).toLatin1();
  if (parts.at(1).size() != payload.size()) return std::nullopt;
  while (payload.size() % 4 != 0) payload.append('=');
  // The length is now a multiple of four: 18 characters got two "=", 19 got one, and an already
  // padded payload is unchanged. Without the abort flag the decoder would skip foreign characters
  // such as "+" instead of failing.
  const auto decoded =
      QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // Stateless makes a character cut off at the end count as an error instead of being kept for a
  // next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode returns a proxy that does its work when converted to QString. With auto here, hasError
  // would be asked before anything was decoded.
  const QString text = utf8.decode(*decoded);
  if (utf8.hasError()) return std::nullopt;
  return json_read::parseObject(text.toUtf8());
}

std::optional<QString> jwtSubject(const QString& token) {
  const std::optional<QJsonObject> claims = jwtClaims(token);
  if (!claims) return std::nullopt;
  return json_read::asText(claims->value(QLatin1String("sub")));
}

std::optional<QDateTime> jwtExpiry(const QString& token) {
  const std::optional<QJsonObject> claims = jwtClaims(token);
  if (!claims) return std::nullopt;
  const auto seconds = json_read::asInteger(claims->value(QLatin1String("exp")));
  // Well inside the range of dates.
  if (!seconds || std::abs(*seconds) > kLatestExpirySeconds) return std::nullopt;
  // 1700000000 becomes 2023-11-14 22:13:20 UTC.
  return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

bool jwtNeedsRefresh(const QString& token, const QDateTime& now) {
  const auto expiry = jwtExpiry(token);
  // msecsTo is negative once the expiry has passed, so an expired token also counts. With 59 s
  // left, 59000 is below 60000 and the answer is true; with exactly 60 s it is false.
  return expiry && now.msecsTo(*expiry) < 60 * 1000;
}

bool signInIsStale(const QString& token, const QDateTime& now) {
  const auto expiry = jwtExpiry(token);
  if (!expiry) return false;
  const QDateTime hourBefore = expiry->addSecs(-3600);
  // This comes to 23 hours after expiry, that instant included: a token that expires at 12:00 is
  // stale from 11:00 the next day.
  return now >= hourBefore.addSecs(24 * 3600);
}

}  // namespace lk
