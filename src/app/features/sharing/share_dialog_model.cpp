/*
 * Runs one public link dialog from opening to finished address. The constructor starts reading the
 * user's role and, for a folder, the studio profile; until the role is in, face() stays on
 * "loading". The setters check and store the options and emit changed(), and create() then sends
 * them either through the controller (createLink) or, for a preview, through the repository
 * (createPreview). Both paths end by filling createdAddress_, which turns face() to "result" and
 * enables shareLink() and copyLink(), or in fail(), which shows a message and frees the form. The
 * model's own coroutines await through scope_.
 */
#include "features/sharing/share_dialog_model.h"

#include <QVariantMap>

#include <limits>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/components/backup_row_state.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "core/utils/timer_source.h"
#include "features/sharing/share_links.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sharing");

QString text(const char* value) { return QString::fromUtf8(value); }

QVariantMap segment(const QString& value, const QString& label) {
  return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

}  // namespace

ShareDialogModel::ShareDialogModel(ShareDialogDeps deps, QString fileId, QString fileName, bool isFolder,
                                   QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      fileId_(std::move(fileId)),
      fileName_(std::move(fileName)),
      isFolder_(isFolder) {
  openedAt_ = deps_.timers ? deps_.timers->now().toLocalTime() : QDateTime::currentDateTime();
  // The offer is seven days to the second, not the end of a day: opened on 3 March at 14:20, it
  // gives 10 March at 14:20 unless the clocks change between. Only pickExpiry() moves it to a
  // day's end.
  expiry_ = openedAt_.addSecs(kInitialExpirySeconds);
  scope_.start(loadRole());
  // Branding and watermark are sent for folders only, so a file never asks for the profile.
  if (isFolder_) scope_.start(loadStudioProfile());
}

ShareDialogModel::~ShareDialogModel() = default;

QString ShareDialogModel::fileKind() const { return isFolder_ ? QStringLiteral("none") : shareKindForName(fileName_); }

// The values here must stay in step with what setKind() accepts: "preview" is offered and accepted
// for files only.
QVariantList ShareDialogModel::kinds() const {
  if (isFolder_)
    return {segment(QStringLiteral("view"), QStringLiteral("View only")),
            segment(QStringLiteral("download"), QStringLiteral("View and download"))};
  return {segment(QStringLiteral("view"), QStringLiteral("View only")),
          segment(QStringLiteral("download"), QStringLiteral("Download")),
          segment(QStringLiteral("preview"), QStringLiteral("Preview"))};
}

// The order matters: guest_ is still false while the role is being read, so testing it first would
// show a guest the form for a moment.
QString ShareDialogModel::face() const {
  if (roleLoading_) return QStringLiteral("loading");
  if (guest_) return QStringLiteral("guest");
  return createdAddress_.isEmpty() ? QStringLiteral("form") : QStringLiteral("result");
}

QString ShareDialogModel::expiryText() const { return shortDate(expiry_); }

// Asks only where there is a choice: "IMG.HEIC" with "download" asks, while "raw.cr3" is an image
// without a web copy, so createLink() sends "original" for it without asking.
bool ShareDialogModel::asksPhotoSize() const {
  return !isFolder_ && fileKind() == QStringLiteral("image") && kind_ == QStringLiteral("download") &&
         shareHasWebCopy(fileName_);
}

// True for a name such as "notes.zip" with "view" or "preview" chosen: its kind is "none", so only
// a download makes sense of it.
bool ShareDialogModel::warnsNotViewable() const {
  return !isFolder_ && fileKind() == QStringLiteral("none") && kind_ != QStringLiteral("download");
}

QString ShareDialogModel::studioSubtitle() const { return profile_ ? profile_->studioName.trimmed() : QString(); }

// Empty while the profile is loading and after it failed; a loaded but empty profile gets the
// hint, in the same state in which watermarkChangeable() is false.
QString ShareDialogModel::watermarkSubtitle() const {
  if (!profile_) return QString();
  if (profile_->isEmpty()) return QStringLiteral("Add a studio name or logo in Settings first.");
  return QStringLiteral("Shows your logo over the pictures. It discourages copying but cannot prevent it.");
}

void ShareDialogModel::setKind(const QString& kind) {
  const bool offered = kind == QStringLiteral("view") || kind == QStringLiteral("download") ||
                       (!isFolder_ && kind == QStringLiteral("preview"));
  // Choosing the current kind again emits nothing. The other options keep their values on a
  // change, so a limit set for "download" is back after a detour through "preview".
  if (!offered || kind == kind_) return;
  kind_ = kind;
  emit changed();
}

void ShareDialogModel::setPasswordOn(bool on) {
  passwordOn_ = on;
  emit changed();
}

void ShareDialogModel::setExpiryOn(bool on) {
  expiryOn_ = on;
  emit changed();
}

void ShareDialogModel::setLimitOn(bool on) {
  limitOn_ = on;
  emit changed();
}

void ShareDialogModel::setBrandingOn(bool on) {
  brandingOn_ = on;
  // A watermark never stays on without branding; setWatermarkOn() keeps the same rule from its
  // side. Turning branding on again does not bring the watermark back.
  if (!on) watermarkOn_ = false;
  emit changed();
}

void ShareDialogModel::setWatermarkOn(bool on) {
  // Refuses both directions until a profile with a name or logo has loaded.
  if (!watermarkChangeable()) return;
  watermarkOn_ = on;
  if (on) brandingOn_ = true;
  emit changed();
}

void ShareDialogModel::setPhotoSize(const QString& size) {
  if (size != QStringLiteral("web") && size != QStringLiteral("original")) return;
  photoSize_ = size;
  emit changed();
}

void ShareDialogModel::setUnlockSeconds(int seconds) {
  // Fifteen minutes, one hour or one day; anything else is ignored and the former value stays.
  if (seconds != 900 && seconds != 3600 && seconds != 86400) return;
  unlockSeconds_ = seconds;
  emit changed();
}

void ShareDialogModel::decreaseLimit() {
  if (downloadLimit_ <= 1) return;
  --downloadLimit_;
  emit changed();
}

void ShareDialogModel::increaseLimit() {
  // Incrementing the largest int would be undefined behaviour, so the limit stops there, as it
  // stops at 1 on the way down.
  if (downloadLimit_ == std::numeric_limits<int>::max()) return;
  ++downloadLimit_;
  emit changed();
}

// Reads the clock on each call instead of using openedAt_, so a dialog left open past midnight no
// longer offers the day before.
QDate ShareDialogModel::today() const {
  const QDateTime now = deps_.timers ? deps_.timers->now().toLocalTime() : QDateTime::currentDateTime();
  return now.date();
}

bool ShareDialogModel::canPick(int year, int month, int day) const {
  const QDate date(year, month, day);
  const QDate first = today();
  // Both ends count: on 10 January 2025 the last day is 10 January 2026. A date such as 31
  // February is invalid and refused before the comparison matters.
  return date.isValid() && date >= first && date <= first.addDays(kPickerDays);
}

bool ShareDialogModel::isExpiryDay(int year, int month, int day) const {
  return QDate(year, month, day) == expiry_.date();
}

void ShareDialogModel::pickExpiry(int year, int month, int day) {
  if (!canPick(year, month, day)) return;
  expiry_ = QDateTime(QDate(year, month, day), QTime(23, 59, 59, 999), Qt::LocalTime);
  emit changed();
}

// The common end of a refused attempt. Clearing busy_ lets create() run again; the message stays
// until the next attempt clears it.
void ShareDialogModel::fail(QString message) {
  error_ = std::move(message);
  busy_ = false;
  emit changed();
}

void ShareDialogModel::create(const QString& password) {
  if (busy_) return;
  // A preview takes no password, so it leaves before the password checks; createPreview() checks
  // the web address itself.
  if (kind_ == QStringLiteral("preview")) {
    scope_.start(createPreview());
    return;
  }
  if (passwordOn_ && password.isEmpty()) return fail(text(kNoPassword));
  // The limit counts UTF-8 bytes, not characters: 72 times "a" passes, but 37 times "é" is 74
  // bytes and is refused.
  if (passwordOn_ && password.toUtf8().size() > kMaxPasswordBytes) return fail(text(kPasswordTooLong));
  // Checked before the request so that no share is made on the NAS that nobody could be given an
  // address for. A missing function counts as no address.
  if (!deps_.shareLinkAvailable || !deps_.shareLinkAvailable()) return fail(text(kNoWebAddress));
  scope_.start(createLink(password));
}

// Takes the password by value because the coroutine can outlive the reference create() was given.
// The request is filled completely before the first co_await, so options changed during the wait
// do not reach it.
QCoro::Task<void> ShareDialogModel::createLink(QString password) {
  error_.clear();
  busy_ = true;
  emit changed();
  PublicShareRequest request;
  request.fileId = fileId_;
  request.fileName = fileName_;
  request.permission = kind_ == QStringLiteral("download") ? SharePermission::download : SharePermission::view;
  request.password = passwordOn_ ? password : QString();
  if (expiryOn_) request.expiresAt = CardTime::local(expiry_);
  // The switches can be on where they do not apply, so each is paired here with its condition: a
  // limit for files, branding and watermark for folders.
  if (!isFolder_ && limitOn_) request.downloadLimit = downloadLimit_;
  if (passwordOn_) request.unlockTtlSeconds = unlockSeconds_;
  request.showBranding = isFolder_ && brandingOn_;
  request.watermark = isFolder_ && watermarkOn_;
  // An image that is only viewed, or has no web copy, goes as "original"; for other kinds and for
  // folders the field is left as it was.
  if (asksPhotoSize())
    request.photoSize = photoSize_;
  else if (fileKind() == QStringLiteral("image"))
    request.photoSize = QStringLiteral("original");
  if (!deps_.controller) {
    fail(text(kNoWebAddress));
    co_return;
  }
  auto task = deps_.controller->createPublicShare(std::move(request), passwordOn_);
  auto made = co_await scope_(std::move(task));
  busy_ = false;
  // The controller reports a refusal through its state, not through the result, so it is read
  // after the wait and wins over whatever came back.
  const std::optional<QString> refusal = deps_.controller->state().error;
  if (refusal) {
    fail(*refusal);
    co_return;
  }
  // The link this call made: an older link of the same file may be listed first.
  if (!made) {
    // Neither a link nor a message: the form simply becomes usable again.
    emit changed();
    co_return;
  }
  const std::optional<QString> address = deps_.shareLinkBuilder ? deps_.shareLinkBuilder(made->token) : std::nullopt;
  if (!address) {
    fail(text(kNoWebAddress));
    co_return;
  }
  createdAddress_ = *address;
  emit changed();
}

QCoro::Task<void> ShareDialogModel::createPreview() {
  if (!deps_.shareLinkAvailable || !deps_.shareLinkAvailable()) {
    fail(text(kNoWebAddress));
    co_return;
  }
  error_.clear();
  busy_ = true;
  emit changed();
  std::optional<CardTime> expiresAt;
  if (expiryOn_) expiresAt = CardTime::local(expiry_);
  QString refusal;
  try {
    std::shared_ptr<SharingRepository> repository = deps_.repository ? deps_.repository() : nullptr;
    // Thrown into the handler below, so a missing connection takes the same way to the user as a
    // refusal by the NAS.
    if (!repository) throw ApiException(text(api_codes::kNotConnected), text(api_codes::kNotConnectedMessage));
    auto task = repository->createPreviewLink(expiresAt, fileId_);
    auto preview = co_await scope_(std::move(task));
    const std::optional<QString> address =
        deps_.shareLinkBuilder ? deps_.shareLinkBuilder(preview.token) : std::nullopt;
    if (!address) {
      fail(text(kNoWebAddress));
      co_return;
    }
    busy_ = false;
    createdAddress_ = *address;
    emit changed();
    co_return;
  } catch (const OwnerGone&) {
    // Must pass through untouched: the catch-all below would go on to fail() and write to the
    // model.
    throw;
  } catch (const ApiException& e) {
    refusal = e.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    refusal = text(kPreviewFailed);
  }
  fail(refusal);
}

// The function is taken by value so that it and its captures live in this coroutine's frame until
// the role has arrived.
QCoro::Task<QString> readRoleOrNone(std::function<QCoro::Task<QString>()> role) {
  if (!role) co_return QString();
  try {
    auto task = role();
    auto read = co_await std::move(task);
    co_return read;
  } catch (...) {
    // A role that could not be read counts as none: the dialogs show their form.
    rethrowIfProgrammingError(kComponent);
  }
  co_return QString();
}

QCoro::Task<void> ShareDialogModel::loadRole() {
  auto task = readRoleOrNone(deps_.role);
  auto role = co_await scope_(std::move(task));
  roleLoading_ = false;
  guest_ = role == QStringLiteral("guest");
  emit changed();
}

// Ends in one of three ways: profile_ is filled, brandingUnsupported_ hides the branding section,
// or profileFailed_ reports the failure. Without a source none of them happens.
QCoro::Task<void> ShareDialogModel::loadStudioProfile() {
  if (!deps_.studioProfile) co_return;
  try {
    auto task = deps_.studioProfile();
    auto profile = co_await scope_(std::move(task));
    profile_ = std::move(profile);
  } catch (const OwnerGone&) {
    throw;
  } catch (const StudioProfileUnsupported&) {
    brandingUnsupported_ = true;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    profileFailed_ = true;
  }
  emit changed();
}

void ShareDialogModel::shareLink() {
  if (createdAddress_.isEmpty()) return;
  scope_.start(sendToShareSheet());
}

QCoro::Task<void> ShareDialogModel::sendToShareSheet() {
  bool opened = false;
  try {
    if (deps_.shareSheet) {
      auto task = deps_.shareSheet(createdAddress_, fileName_);
      co_await scope_(std::move(task));
      // Reached only when the wait ended without an exception, so a missing share sheet and a
      // failed one both lead to the notice below.
      opened = true;
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (!opened && deps_.notices) deps_.notices->showText(QStringLiteral("Could not open the share menu."));
}

void ShareDialogModel::copyLink() {
  if (createdAddress_.isEmpty()) return;
  if (deps_.clipboard) deps_.clipboard->setText(createdAddress_);
  if (deps_.notices) deps_.notices->showText(QStringLiteral("Link copied"));
}

}  // namespace lk
