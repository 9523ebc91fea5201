/*
 * Turns the controller's sharing state into rows for QML, passes row actions back to it, and runs
 * the form that decides what becomes of a pasted share link. The screen model keeps no copy of the
 * lists: its getters read the controller when called, and a stateChanged goes through follow(),
 * which feeds the error notice and then emits changed. The form goes from submit() to check() and
 * ends either in closeWith or on a face that waits for save() or open(). Both classes hold their
 * own copy of the same dependencies, and without a controller the rows are empty.
 */
#include "features/sharing/screen/shared_with_me_screen_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <exception>

#include "core/bugreport/programming_error.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "core/utils/timer_source.h"
#include "features/sharing/album_import_models.h"
#include "features/sharing/album_import_repository.h"
#include "features/sharing/imports/share_analytics_controller.h"
#include "features/sharing/sharing_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sharing_screen");

QString linkAddress(const ParsedShareLink& link) { return link.origin + QStringLiteral("/s/") + link.token; }

// Rows of both user-share lists differ only in the line the caller passes. A permission other than
// edit reads as "View".
QVariantMap userShareRow(const UserShare& share, const QString& line) {
  const bool edit = share.permission == UserSharePermission::edit;
  return {
      {QStringLiteral("id"), share.id},
      {QStringLiteral("fileName"), share.fileName},
      {QStringLiteral("line"), line},
      {QStringLiteral("edit"), edit},
      {QStringLiteral("permission"), edit ? QStringLiteral("Edit") : QStringLiteral("View")},
  };
}

}  // namespace

// The comparison is strict: a link whose expiry equals now has not expired yet.
bool isPublicShareExpired(const PublicShareLink& link, const CardTime& now) {
  return link.expiresAt && *link.expiresAt < now;
}

// The limit is the first count that is refused: with a limit of 3, a count of 2 is active and a
// count of 3 is not.
bool isPublicShareActive(const PublicShareLink& link, const CardTime& now) {
  if (link.revoked || isPublicShareExpired(link, now)) return false;
  return !link.downloadLimit || link.downloadCount < *link.downloadLimit;
}

// --- the open-link form ---

OpenShareLinkForm::OpenShareLinkForm(SharedWithMeScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

QString OpenShareLinkForm::face() const {
  if (failedLink_) return QStringLiteral("failed");
  if (albumLink_) return QStringLiteral("album");
  return QStringLiteral("entry");
}

// A code from this list makes check() close the form and open the link; any other code leads to
// the failed face, so a new code lands there until it is added here.
bool OpenShareLinkForm::opensWithoutSaving(const QString& code) {
  static const std::array<QString, 6> codes = {
      QStringLiteral("VALIDATION_INVALID_LINK"),
      QStringLiteral("VALIDATION_ADDRESS_NOT_ALLOWED"),
      QStringLiteral("VALIDATION_NOT_ALBUM"),
      QStringLiteral("PERMISSION_NO_DOWNLOAD"),
      QStringLiteral("GONE_LINK"),
      QString::fromLatin1(kAlbumImportUnsupported),
  };
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void OpenShareLinkForm::edited() {
  // Without an error there is nothing to clear, so ordinary typing emits no signal.
  if (fieldError_.isEmpty()) return;
  fieldError_.clear();
  emit changed();
}

void OpenShareLinkForm::submit(const QString& text) {
  if (busy_) return;
  const std::optional<ParsedShareLink> link = parseShareLink(text);
  if (!link) {
    fieldError_ = QString::fromLatin1(kNotALink);
    emit changed();
    return;
  }
  // An unset signedIn callback counts as signed out. Then, or without a repository, the link is
  // opened straight away and no preview is requested.
  const bool signedIn = deps_.signedIn && deps_.signedIn();
  if (!signedIn || !deps_.albumImports) {
    close(link, false);
    return;
  }
  // Set before check() is called, because the coroutine runs at once up to its first suspension
  // and may already reset busy_ by the time the call returns.
  busy_ = true;
  emit changed();
  scope_.start(check(*link));
}

// The link is taken by value: the coroutine goes on after submit() has returned and its local link
// is gone.
QCoro::Task<void> OpenShareLinkForm::check(ParsedShareLink link) {
  bool canDownload = false;
  try {
    auto asking = deps_.albumImports->preview(linkAddress(link), std::nullopt);
    AlbumLinkPreview preview = co_await scope_(std::move(asking));
    canDownload = preview.canDownload;
  } catch (const AlbumImportException& e) {
    // A code that opens without saving falls out of the handler with canDownload still false, and
    // so reaches the close() below.
    if (!opensWithoutSaving(e.code())) {
      busy_ = false;
      failedLink_ = link;
      failureText_ = albumImportErrorCopy(e);
      emit changed();
      co_return;
    }
  } catch (...) {
    // Runs before any member changes, so an exception it rethrows does not turn into the failed
    // face.
    rethrowIfProgrammingError(kComponent);
    busy_ = false;
    failedLink_ = link;
    failureText_ = albumImportErrorCopy(std::current_exception());
    emit changed();
    co_return;
  }
  // Reached both by a preview that forbids download and by a code from opensWithoutSaving(). busy_
  // stays set here, so a further submit() is ignored while the modal closes.
  if (!canDownload) {
    close(link, false);
    co_return;
  }
  busy_ = false;
  albumLink_ = link;
  emit changed();
}

void OpenShareLinkForm::save() {
  // The failed face offers no save, even if an album link were also held.
  if (!failedLink_ && albumLink_) close(albumLink_, true);
}

void OpenShareLinkForm::open() { close(failedLink_ ? failedLink_ : albumLink_, false); }

void OpenShareLinkForm::close(const std::optional<ParsedShareLink>& link, bool save) {
  // On the entry face neither link is set, so open() ends here without a signal.
  if (!link) return;
  emit closeWith(link->origin, link->token, save);
}

// --- the screen ---

SharedWithMeScreenModel::SharedWithMeScreenModel(SharedWithMeScreenDeps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      errors_(*deps_.notices, deps_.controller ? deps_.controller->state().errorText() : QString()) {
  if (deps_.controller) {
    followed_ = connect(deps_.controller, &SharingController::stateChanged, this, [this] { follow(); });
  }
}

// Disconnected before the members are destroyed. The base class would drop the connection only
// after that, and until then a state change could call follow() on a model without its errors_.
SharedWithMeScreenModel::~SharedWithMeScreenModel() { disconnect(followed_); }

// Runs only through the connection made for a non-null controller, hence no check. The notice is
// updated before QML hears of the change.
void SharedWithMeScreenModel::follow() {
  errors_.update(deps_.controller->state().errorText());
  emit changed();
}

CardTime SharedWithMeScreenModel::now() const {
  return CardTime::local(deps_.timers ? deps_.timers->now() : QDateTime::currentDateTime());
}

bool SharedWithMeScreenModel::isLoading() const { return deps_.controller && deps_.controller->state().isLoading; }

QString SharedWithMeScreenModel::error() const {
  return deps_.controller ? deps_.controller->state().errorText() : QString();
}

bool SharedWithMeScreenModel::loadFailed() const {
  if (!deps_.controller) return false;
  const SharingState& state = deps_.controller->state();
  // One non-empty list is enough to keep the tabs, so a failed reload does not hide rows that are
  // already loaded.
  return state.error && state.publicShares.isEmpty() && state.userShares.isEmpty() && state.sharedWithMe.isEmpty();
}

QVariantList SharedWithMeScreenModel::publicRows() const {
  QVariantList rows;
  if (!deps_.controller) return rows;
  // Read once, so that all rows are judged against the same instant.
  const CardTime at = now();
  for (const PublicShareLink& link : deps_.controller->state().publicShares) {
    const bool active = isPublicShareActive(link, at);
    rows.append(QVariantMap{
        {QStringLiteral("id"), link.id},
        {QStringLiteral("fileName"), link.fileName},
        {QStringLiteral("created"), QStringLiteral("Created: ") + shareShortDate(link.createdAt)},
        {QStringLiteral("active"), active},
        {QStringLiteral("status"), active ? QStringLiteral("Active") : QStringLiteral("Revoked/Expired")},
    });
  }
  return rows;
}

QVariantList SharedWithMeScreenModel::userRows() const {
  QVariantList rows;
  if (!deps_.controller) return rows;
  for (const UserShare& share : deps_.controller->state().userShares) {
    rows.append(userShareRow(share, QStringLiteral("Shared with ") + share.sharedWith.displayName));
  }
  return rows;
}

QVariantList SharedWithMeScreenModel::withMeRows() const {
  QVariantList rows;
  if (!deps_.controller) return rows;
  for (const UserShare& share : deps_.controller->state().sharedWithMe) {
    rows.append(userShareRow(share, QStringLiteral("From ") + share.sharedBy.displayName));
  }
  return rows;
}

void SharedWithMeScreenModel::reload() {
  if (deps_.controller) deps_.controller->requestReload();
}

void SharedWithMeScreenModel::retry() {
  if (deps_.controller) deps_.controller->requestRetry();
}

// The controller's own scope carries the revokes: they finish when the screen goes.
void SharedWithMeScreenModel::revokePublicShare(const QString& id) {
  if (deps_.controller) scope_.start(deps_.controller->revokePublicShare(id));
}

void SharedWithMeScreenModel::revokeUserShare(const QString& id) {
  if (deps_.controller) scope_.start(deps_.controller->revokeUserShare(id));
}

// Returns a copy, so the caller's link does not depend on the controller's list staying as it is.
// An unknown id gives nullopt, which makes the calling action do nothing.
std::optional<PublicShareLink> SharedWithMeScreenModel::publicShare(const QString& id) const {
  if (!deps_.controller) return std::nullopt;
  for (const PublicShareLink& link : deps_.controller->state().publicShares) {
    if (link.id == id) return link;
  }
  return std::nullopt;
}

void SharedWithMeScreenModel::copyLink(const QString& id) {
  const std::optional<PublicShareLink> link = publicShare(id);
  if (!link) return;
  // A missing builder is treated like a builder without an address: the notice explains it and the
  // clipboard is left alone.
  const std::optional<QString> address = deps_.shareLinkBuilder ? deps_.shareLinkBuilder(link->token) : std::nullopt;
  if (!address) {
    deps_.notices->showText(QString::fromLatin1(kNoPublicBase));
    return;
  }
  const std::shared_ptr<Clipboard> clipboard = deps_.clipboard ? deps_.clipboard() : nullptr;
  if (clipboard) clipboard->setText(*address);
  deps_.notices->showText(QString::fromLatin1(kCopied));
}

void SharedWithMeScreenModel::showAnalytics(const QString& id) {
  const std::optional<PublicShareLink> link = publicShare(id);
  if (link && deps_.openAnalytics) deps_.openAnalytics(link->id, link->fileName);
}

void SharedWithMeScreenModel::openSharedFolder(const QString& id) {
  if (!deps_.controller) return;
  for (const UserShare& share : deps_.controller->state().sharedWithMe) {
    if (share.id == id) {
      deps_.notices->showText(QStringLiteral("Open \"") + share.fileName + u'"');
      return;
    }
  }
}

OpenShareLinkForm* SharedWithMeScreenModel::openLinkForm(QObject* owner) {
  auto* form = new OpenShareLinkForm(deps_, owner);
  // QML may take ownership of a parentless object returned from an invokable and collect it.
  // Fixing C++ ownership leaves deletion to the owner or to discard().
  QQmlEngine::setObjectOwnership(form, QQmlEngine::CppOwnership);
  return form;
}

void SharedWithMeScreenModel::openLanding(const QString& origin, const QString& token) {
  if (deps_.openLanding) deps_.openLanding(origin, token);
}

}  // namespace lk
