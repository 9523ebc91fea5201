/*
 * Runs the page of a share link, from fetching its description through the password to the opened
 * file or folder. All that the page shows sits in one ShareLandingState, which methods copy,
 * change and hand to setState(). load() leads to the password or the file; a successful unlock
 * stores the pass and arms a timer, whose end leads back to the password. The album controller
 * made here sends its own reports of expiry, loss and folder path into the same state. The free
 * functions at the end assemble the dependencies and build the page for a route.
 */
#include "features/sharing/landing/share_landing_controller.h"

#include <QQmlEngine>
#include <QUrl>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/components/backup_row_state.h"
#include "features/sharing/landing/share_landing_extra.h"
#include "features/sharing/sharing_module.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("share-landing");

QString fromLatin(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// loading leaves the switch and shares the last return with any value outside the enum.
QString ShareLandingState::statusName() const {
  switch (status) {
    case ShareLandingStatus::loading:
      break;
    case ShareLandingStatus::error:
      return QStringLiteral("error");
    case ShareLandingStatus::password:
      return QStringLiteral("password");
    case ShareLandingStatus::file:
      return QStringLiteral("file");
  }
  return QStringLiteral("loading");
}

QString ShareLandingState::expiresText() const {
  if (!meta || !meta->expiresAt) return QString();
  // The date as it came: a time with a zone in UTC, one without as its wall-clock date.
  const CardTime& expiry = *meta->expiresAt;
  const QDateTime held = expiry.utc ? expiry.toDateTime() : expiry.toDateTime().toLocalTime();
  return shortDate(held);
}

bool ShareLandingState::showsPreview() const {
  if (!meta || meta->viewable == QLatin1String("none")) return false;
  // downloadsLeft is tested for presence, not value: a downloadable image with 3 or 0 downloads
  // left has no preview, one without a limit does.
  return !meta->canDownload || (meta->viewable == QLatin1String("image") && !meta->downloadsLeft);
}

ShareLandingController::ShareLandingController(QString token, std::optional<QString> origin, ShareLandingDeps deps,
                                               QObject* parent)
    : QObject(parent), token_(std::move(token)), origin_(std::move(origin)), deps_(std::move(deps)) {
  // Read once here; later changes arrive only through refreshSignedIn().
  state_.signedIn = deps_.signedIn && deps_.signedIn();
}

// The timer source is shared and may outlive the page, while the scheduled callback holds this.
ShareLandingController::~ShareLandingController() { cancelPassTimer(); }

void ShareLandingController::setState(ShareLandingState next) {
  // An equal state emits nothing, so callers may pass an unchanged copy freely.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

void ShareLandingController::start() {
  if (started_) return;
  started_ = true;
  scope_.start(load());
}

QCoro::Task<void> ShareLandingController::load() {
  const QString base = deps_.apiBase ? deps_.apiBase() : QString();
  ShareLandingState next = state_;
  try {
    QCoro::Task<ShareLandingMeta> request = deps_.repository->getPublicShareMeta(token_, base);
    auto meta = co_await scope_(std::move(request));
    // Copied again after the wait: the copy made before it would undo a crumb or sign-in change
    // that came in meanwhile.
    next = state_;
    // No pass timer starts on this path; only runUnlock() arms one.
    next.status = meta.requiresPassword ? ShareLandingStatus::password : ShareLandingStatus::file;
    next.meta = std::move(meta);
  } catch (const ApiException& error) {
    next = state_;
    next.status = ShareLandingStatus::error;
    next.errorMessage = error.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    next = state_;
    next.status = ShareLandingStatus::error;
    next.errorMessage = fromLatin(kUnavailable);
  }
  setState(std::move(next));
}

void ShareLandingController::unlock() {
  if (state_.unlocking || state_.status != ShareLandingStatus::password) return;
  // The password goes in by value, so typing during the request does not alter it.
  scope_.start(runUnlock(password_));
}

QCoro::Task<void> ShareLandingController::runUnlock(QString password) {
  ShareLandingState busy = state_;
  busy.unlocking = true;
  busy.passwordError.reset();
  busy.lockedOut = false;
  setState(std::move(busy));
  const QString base = deps_.apiBase ? deps_.apiBase() : QString();
  std::optional<ShareLandingMeta> unlocked;
  ShareLandingState next;
  try {
    QCoro::Task<ShareLandingMeta> request = deps_.repository->unlockPublicShare(token_, std::move(password), base);
    auto meta = co_await scope_(std::move(request));
    unlocked = std::move(meta);
    next = state_;
  } catch (const ApiException& error) {
    next = state_;
    // The status stays at password after a failure, so another try is possible; lockedOut only
    // marks this one code.
    next.lockedOut = error.code() == QLatin1String(kLockedOutCode);
    next.passwordError = error.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    next = state_;
    next.passwordError = fromLatin(kTryAgain);
  }
  next.unlocking = false;
  // A share that went away meanwhile (the album view's report) stays gone.
  if (unlocked && next.status == ShareLandingStatus::password) {
    // Copied, not moved, because the expiry is read from unlocked again below.
    next.meta = unlocked;
    next.status = ShareLandingStatus::file;
  }
  setState(std::move(next));
  // This must follow setState(): a pass that has already run out calls expirePass() at once, and
  // publishing the file status afterwards would overwrite that. state_ is read afresh because next
  // was moved from and handlers of stateChanged may have changed the status.
  if (unlocked && state_.status == ShareLandingStatus::file) armPassExpiry(unlocked->shareTokenExpiresAt);
}

void ShareLandingController::cancelPassTimer() {
  // Zero means no timer, which makes repeated calls harmless.
  if (passTimer_ == 0) return;
  if (deps_.timers) deps_.timers->cancel(passTimer_);
  passTimer_ = 0;
}

void ShareLandingController::armPassExpiry(const std::optional<CardTime>& expiry) {
  // At most one timer runs; a new pass replaces the timer of the old one.
  cancelPassTimer();
  if (!expiry || !deps_.timers) return;
  // Microseconds become milliseconds: an expiry of 1700000000500000 at a clock of 1700000000000
  // leaves 500 ms.
  const qint64 delayMs = expiry->micros / 1000 - deps_.timers->nowMsSinceEpoch();
  if (delayMs <= 0) {
    expirePass();
    return;
  }
  passTimer_ = deps_.timers->schedule(delayMs, [this, life = scope_.life()] {
    // A callback that fires after the page is gone must stop before it touches a member.
    if (!life) return;
    // Cleared first, so that expirePass() does not cancel a timer that has already fired.
    passTimer_ = 0;
    expirePass();
  });
}

bool ShareLandingController::passExpired() const {
  if (!state_.meta || !state_.meta->shareTokenExpiresAt || !deps_.timers) return false;
  // Compares with the clock directly, since the timer may not have fired yet. The exact moment of
  // expiry counts as expired, as in armPassExpiry().
  return deps_.timers->nowMsSinceEpoch() >= state_.meta->shareTokenExpiresAt->micros / 1000;
}

void ShareLandingController::expirePass() {
  // The error status is final: a late expiry must not bring the password form back.
  if (state_.status == ShareLandingStatus::error) return;
  // A pass already known to be gone: a timer still running would empty the field again later.
  cancelPassTimer();
  if (deps_.closeAbove) deps_.closeAbove();
  password_.clear();
  emit passwordCleared();
  // meta is kept, so the share's name and branding stay available while the password is asked for
  // again.
  ShareLandingState next = state_;
  next.status = ShareLandingStatus::password;
  next.passwordError = fromLatin(kTimedOut);
  next.lockedOut = false;
  setState(std::move(next));
}

// Once the error status is set, expirePass(), unlock() and download() do nothing, and an unlock
// still in flight does not bring the file back.
void ShareLandingController::showUnavailable(const QString& message) {
  cancelPassTimer();
  if (deps_.closeAbove) deps_.closeAbove();
  ShareLandingState next = state_;
  next.status = ShareLandingStatus::error;
  next.errorMessage = message;
  setState(std::move(next));
}

void ShareLandingController::download() {
  if (!state_.meta || state_.status != ShareLandingStatus::file) return;
  // Checked before the address is built, because open() ignores the opener's answer and would not
  // notice a refused pass.
  if (passExpired()) {
    expirePass();
    return;
  }
  const std::optional<QString> address =
      deps_.downloadUrl ? deps_.downloadUrl(token_, state_.meta->shareToken) : std::nullopt;
  ShareLandingState next = state_;
  // Set when there is no builder or it gives no address; the next successful try clears it.
  next.downloadUnavailable = !address.has_value();
  setState(std::move(next));
  if (!address) return;
  // Strict parsing makes a malformed address an invalid URL instead of quietly correcting it.
  scope_.start(open(QUrl(*address, QUrl::StrictMode)));
}

QCoro::Task<void> ShareLandingController::open(QUrl address) {
  if (!deps_.urlOpener) co_return;
  try {
    QCoro::Task<bool> opening = deps_.urlOpener(std::move(address));
    co_await scope_(std::move(opening));
  } catch (...) {
    // Other failures are dropped and leave the page as it was.
    rethrowIfProgrammingError(kComponent);
  }
}

void ShareLandingController::reportCrumbs(const QVariantList& crumbs) {
  ShareLandingState next = state_;
  // An empty list still counts as reported: hasCrumbs() is then true.
  next.crumbs = crumbs;
  setState(std::move(next));
}

void ShareLandingController::refreshSignedIn() {
  ShareLandingState next = state_;
  next.signedIn = deps_.signedIn && deps_.signedIn();
  setState(std::move(next));
}

QString ShareLandingController::contentUrl() const {
  if (!state_.meta || !deps_.contentUrl) return QString();
  // Empty when the description, the builder or the address is missing.
  return deps_.contentUrl(token_, state_.meta->shareToken).value_or(QString());
}

QString ShareLandingController::webUrl() const {
  if (!state_.meta || !deps_.webUrl) return QString();
  return deps_.webUrl(token_, state_.meta->shareToken).value_or(QString());
}

QString ShareLandingController::watermarkHeader() const {
  // Whole seconds, rounded down: 1700000000999 ms gives "anonymous|1700000000". Without a clock
  // the number is 0.
  const qint64 seconds = deps_.timers ? deps_.timers->nowMsSinceEpoch() / 1000 : 0;
  return QStringLiteral("anonymous|") + QString::number(seconds);
}

QString ShareLandingController::saveLink() const {
  QString base = deps_.apiBase ? deps_.apiBase() : QString();
  while (base.endsWith(u'/')) base.chop(1);
  return base + QStringLiteral("/s/") + token_;
}

ShareAlbumController* ShareLandingController::openAlbum(QObject* owner) {
  // The album gets the pass as it is now; after another unlock a new album has to be opened to use
  // the new one.
  ShareAlbumArgs args{origin_, token_, state_.meta ? state_.meta->shareToken : std::nullopt};
  ShareAlbumDeps album;
  album.source = std::make_shared<HttpShareAlbumSource>(deps_.repository, std::move(args),
                                                        deps_.apiBase ? deps_.apiBase() : QString(), deps_.launchBase);
  album.timers = deps_.timers;
  album.urlOpener = deps_.urlOpener;
  album.shareName = state_.name();
  album.canDownload = state_.canDownload();
  album.crumbs = state_.crumbs;
  album.opensInInstalledApp = deps_.opensInInstalledApp;
  // Without an owner the page itself becomes the parent and deletes the album.
  auto* made = new ShareAlbumController(std::move(album), owner ? owner : this);
  // Stated outright so that the QML garbage collector leaves the object to its parent.
  QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
  // Qt drops these connections when either side is destroyed, so they need no disconnect.
  connect(made, &ShareAlbumController::passExpired, this, &ShareLandingController::expirePass);
  connect(made, &ShareAlbumController::shareUnavailable, this, &ShareLandingController::showUnavailable);
  connect(made, &ShareAlbumController::crumbsReported, this, &ShareLandingController::reportCrumbs);
  return made;
}

std::optional<QString> shareLandingOrigin(const QVariant& extra) {
  const std::optional<ShareLandingExtra> landing = ShareLandingExtra::from(extra);
  if (!landing) return std::nullopt;
  return landing->origin;
}

ShareLandingDeps shareLandingDeps(const std::optional<QString>& origin, SharingModule& sharing,
                                  std::shared_ptr<TimerSource> timers, std::function<void()> closeAbove) {
  ShareLandingDeps deps;
  deps.repository = sharing.sharingRepository();
  deps.timers = std::move(timers);
  if (origin) {
    // The closure holds its own copy, since origin is a reference that may end before the page
    // does.
    deps.apiBase = [base = *origin] { return base; };
  } else {
    deps.apiBase = sharing.publicShareBase();
  }
  deps.downloadUrl = sharing.shareDownloadUrlBuilder(origin);
  deps.contentUrl = sharing.shareContentUrlBuilder(origin);
  deps.webUrl = sharing.shareWebUrlBuilder(origin);
  deps.launchBase = sharing.shareLaunchBase(origin);
  deps.urlOpener = sharing.urlOpener();
  deps.signedIn = sharing.albumImportSignedInReader();
  deps.closeAbove = std::move(closeAbove);
  return deps;
}

std::unique_ptr<ShareLandingController> shareLandingFromRoute(const QString& token, const QVariant& extra,
                                                              SharingModule& sharing,
                                                              std::shared_ptr<TimerSource> timers,
                                                              std::function<void()> closeAbove,
                                                              bool opensInInstalledApp) {
  std::optional<QString> origin = shareLandingOrigin(extra);
  ShareLandingDeps deps = shareLandingDeps(origin, sharing, std::move(timers), std::move(closeAbove));
  // shareLandingDeps() leaves this at its default of true.
  deps.opensInInstalledApp = opensInInstalledApp;
  // origin is moved only now, after the dependencies were built from it. The page has no QObject
  // parent, so the returned pointer is its sole owner.
  return std::make_unique<ShareLandingController>(token, std::move(origin), std::move(deps));
}

}  // namespace lk
