/*
 * Hands out one uploader and one gate for each NAS id, made on first use, and wakes waiting
 * uploads when the connection manager reports a change. Each uploader gets mustWait and nextChange
 * as callbacks. Both manager signals end in announce(), which settles the current Pending.
 * urlOwner_ records which NAS the shown address belongs to, so a profile switch alone does not
 * release the new NAS's uploads.
 */
#include "features/files/upload/nas_uploaders.h"

#include "core/network/connection_manager.h"

namespace lk {

NasUploaders::NasUploaders(ConnectionManager& manager, std::function<std::shared_ptr<HttpClient>()> dio,
                           TimerSource& timers, QObject* parent)
    : QObject(parent), manager_(manager), dio_(std::move(dio)), timers_(timers) {
  urlOwner_ = activeId();
  connect(&manager_, &ConnectionManager::stateChanged, this, &NasUploaders::stateChanged);
  connect(&manager_, &ConnectionManager::profileChanged, this, &NasUploaders::profileChanged);
}

void NasUploaders::stateChanged() {
  urlOwner_ = activeId();
  announce();
}

void NasUploaders::profileChanged() {
  // After a switch from A to B the address may still be A's. The cleared owner does not match B's
  // id, so B's uploads wait for the next state change.
  if (activeId() != urlOwner_) urlOwner_.clear();
  announce();
}

NasUploaders::~NasUploaders() {
  // Waiting uploads end with their uploaders (OwnerGone), not with a change.
  uploaders_.clear();
}

QString NasUploaders::activeId() const {
  const auto& profile = manager_.profile();
  return profile ? profile->deviceId : QString();
}

bool NasUploaders::mustWait(const QString& nasId) const {
  if (nasId != activeId()) return true;
  if (manager_.activeUrl().isEmpty()) return manager_.profile().has_value();
  return urlOwner_ != nasId;
}

void NasUploaders::announce() {
  // The new Pending is in place before the old one is set, so a waiter that resumes at once and
  // waits again gets the next change, not the settled one.
  auto changed = std::exchange(changed_, Pending<>::create());
  changed->set();
}

QCoro::Task<void> NasUploaders::nextChange() {
  // Kept by the wait itself: the next change settles it even after we are gone.
  std::shared_ptr<Pending<>> changed = changed_;
  co_await *changed;
}

std::shared_ptr<UploadGate> NasUploaders::gate(const QString& nasId) {
  auto& gate = gates_[nasId];
  if (!gate) gate = std::make_shared<UploadGate>();
  return gate;
}

Uploader& NasUploaders::uploader(const QString& nasId) {
  auto& uploader = uploaders_[nasId];
  if (!uploader) {
    UploadHooks hooks;
    ConnectionManager* manager = &manager_;
    hooks.transferProgressed = [manager](const QString& uri) { manager->transferProgressed(uri); };
    hooks.pieceStarted = [manager](const QString& key) { manager->transferPieceStarted(key); };
    hooks.pieceEnded = [manager](const QString& key) { return manager->transferPieceEnded(key); };
    hooks.transferStopped = [manager](const QString& key) { manager->transferStopped(key); };
    uploader = std::make_shared<Uploader>(
        dio_, gate(nasId), [this, nasId] { return mustWait(nasId); }, [this] { return nextChange(); }, timers_,
        std::move(hooks));
  }
  return *uploader;
}

Uploader& NasUploaders::active() { return uploader(activeId()); }

}  // namespace lk
