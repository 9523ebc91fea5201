/*
 * Holds what the public link dialog shows and what it needs from the rest of the application. The
 * dialog reads the properties and calls the invokable methods; every property that can change
 * shares the one signal changed(), so a single emit refreshes them all. Input that a setter
 * refuses leaves the state as it was. Role, profile and link creation run as coroutines in scope_,
 * which is why the dialog has loading and busy states.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/studio_profile.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class Clipboard;
class NoticeQueue;
class SharingController;
class SharingRepository;
class TimerSource;

// What the public link dialog takes.
struct ShareDialogDeps {
  // The raw pointers here are borrowed and must outlive the model. Each is tested before use;
  // without a controller a link attempt ends with kNoWebAddress.
  SharingController* controller = nullptr;
  // For preview links, which are not the controller's.
  std::function<std::shared_ptr<SharingRepository>()> repository;
  // Asked again at each attempt. An empty function means the same as false.
  std::function<bool()> shareLinkAvailable;
  // Turns the token of a made share into the address shown to the user; no value ends the attempt
  // with kNoWebAddress.
  std::function<std::optional<QString>(const QString& token)> shareLinkBuilder;
  // Called with the created address as text and the file name as subject; an exception from it
  // becomes a notice.
  std::function<QCoro::Task<void>(QString text, QString subject)> shareSheet;
  std::shared_ptr<Clipboard> clipboard;
  NoticeQueue* notices = nullptr;
  // The user's role on the active NAS; the studio profile (StudioProfileUnsupported
  // when the NAS has no branding).
  std::function<QCoro::Task<QString>()> role;
  StudioProfileSource studioProfile;
  // The clock for the first expiry and for today(); null falls back to the system clock.
  TimerSource* timers = nullptr;
};

// The user's role through `role`; empty when there is none or it could not be read.
QCoro::Task<QString> readRoleOrNone(std::function<QCoro::Task<QString>()> role);

// The state and rules of one public link dialog: made when the dialog opens, gone with
// it (whatever arrives after that is dropped).
class ShareDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString fileId READ fileId CONSTANT)
  Q_PROPERTY(QString fileName READ fileName CONSTANT)
  Q_PROPERTY(bool isFolder READ isFolder CONSTANT)
  Q_PROPERTY(QString fileKind READ fileKind CONSTANT)
  Q_PROPERTY(QVariantList kinds READ kinds CONSTANT)
  // "loading", "guest", "form" or "result".
  Q_PROPERTY(QString face READ face NOTIFY changed)
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(bool passwordOn READ passwordOn NOTIFY changed)
  Q_PROPERTY(bool expiryOn READ expiryOn NOTIFY changed)
  Q_PROPERTY(bool limitOn READ limitOn NOTIFY changed)
  Q_PROPERTY(bool brandingOn READ brandingOn NOTIFY changed)
  Q_PROPERTY(bool watermarkOn READ watermarkOn NOTIFY changed)
  Q_PROPERTY(QString photoSize READ photoSize NOTIFY changed)
  Q_PROPERTY(int downloadLimit READ downloadLimit NOTIFY changed)
  Q_PROPERTY(int unlockSeconds READ unlockSeconds NOTIFY changed)
  Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
  Q_PROPERTY(bool asksPhotoSize READ asksPhotoSize NOTIFY changed)
  Q_PROPERTY(bool warnsNotViewable READ warnsNotViewable NOTIFY changed)
  Q_PROPERTY(bool showsLimit READ showsLimit NOTIFY changed)
  Q_PROPERTY(bool showsBranding READ showsBranding NOTIFY changed)
  Q_PROPERTY(QString studioSubtitle READ studioSubtitle NOTIFY changed)
  Q_PROPERTY(QString watermarkSubtitle READ watermarkSubtitle NOTIFY changed)
  Q_PROPERTY(bool watermarkChangeable READ watermarkChangeable NOTIFY changed)
  Q_PROPERTY(bool studioProfileFailed READ studioProfileFailed NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString createdAddress READ createdAddress NOTIFY changed)
  // The date picker's month to open on and its bounds (months 1-12).
  Q_PROPERTY(int expiryYear READ expiryYear NOTIFY changed)
  Q_PROPERTY(int expiryMonth READ expiryMonth NOTIFY changed)

public:
  // Compared with the UTF-8 size, so letters outside ASCII use up more than one each.
  static constexpr int kMaxPasswordBytes = 72;
  // 7 * 24 * 3600 seconds, one week.
  static constexpr qint64 kInitialExpirySeconds = 604'800;
  // Counted from today with both ends included, which makes 366 days to choose from.
  static constexpr int kPickerDays = 365;
  static constexpr const char* kNoPassword = "Enter a password, or turn off password protection.";
  static constexpr const char* kPasswordTooLong = "That password is too long. Use a shorter one (up to 72 letters).";
  static constexpr const char* kNoWebAddress =
      "Your NAS has no web address that other people can reach, so this link cannot be made. Turn on a "
      "Larkspen address in Settings, then try again.";
  static constexpr const char* kPreviewFailed = "Could not create the preview link.";

  ShareDialogModel(ShareDialogDeps deps, QString fileId, QString fileName, bool isFolder, QObject* parent = nullptr);
  ~ShareDialogModel() override;

  QString fileId() const { return fileId_; }
  QString fileName() const { return fileName_; }
  bool isFolder() const { return isFolder_; }
  QString fileKind() const;
  QVariantList kinds() const;
  QString face() const;
  QString kind() const { return kind_; }
  bool passwordOn() const { return passwordOn_; }
  bool expiryOn() const { return expiryOn_; }
  bool limitOn() const { return limitOn_; }
  bool brandingOn() const { return brandingOn_; }
  bool watermarkOn() const { return watermarkOn_; }
  QString photoSize() const { return photoSize_; }
  int downloadLimit() const { return downloadLimit_; }
  int unlockSeconds() const { return unlockSeconds_; }
  QString expiryText() const;
  QDateTime expiry() const { return expiry_; }
  bool asksPhotoSize() const;
  bool warnsNotViewable() const;
  // Only hides the control: limitOn_ keeps its value, and a preview link is requested without it.
  bool showsLimit() const { return !isFolder_ && kind_ != QStringLiteral("preview"); }
  // Shown while the profile is still loading and after a failed read; only a NAS without branding
  // hides it.
  bool showsBranding() const { return isFolder_ && !brandingUnsupported_; }
  QString studioSubtitle() const;
  QString watermarkSubtitle() const;
  // Guards the dereference: false until a profile has loaded, and false for one with nothing to
  // show.
  bool watermarkChangeable() const { return profile_ && !profile_->isEmpty(); }
  bool studioProfileFailed() const { return profileFailed_ && !profile_; }
  QString error() const { return error_; }
  bool busy() const { return busy_; }
  QString createdAddress() const { return createdAddress_; }
  int expiryYear() const { return expiry_.date().year(); }
  int expiryMonth() const { return expiry_.date().month(); }

  Q_INVOKABLE void setKind(const QString& kind);
  Q_INVOKABLE void setPasswordOn(bool on);
  Q_INVOKABLE void setExpiryOn(bool on);
  Q_INVOKABLE void setLimitOn(bool on);
  Q_INVOKABLE void setBrandingOn(bool on);
  Q_INVOKABLE void setWatermarkOn(bool on);
  Q_INVOKABLE void setPhotoSize(const QString& size);
  Q_INVOKABLE void setUnlockSeconds(int seconds);
  Q_INVOKABLE void decreaseLimit();
  Q_INVOKABLE void increaseLimit();
  // The picker's days: today to today + 365 (month 1-12).
  Q_INVOKABLE bool canPick(int year, int month, int day) const;
  Q_INVOKABLE bool isExpiryDay(int year, int month, int day) const;
  // The picked day's end, local time: a link picked for today lasts through today.
  Q_INVOKABLE void pickExpiry(int year, int month, int day);
  // The button, or Enter in the password field.
  Q_INVOKABLE void create(const QString& password);
  Q_INVOKABLE void shareLink();
  Q_INVOKABLE void copyLink();

signals:
  // The toggles emit it even when the value stays the same, so it does not prove that something
  // differs.
  void changed();

private:
  QCoro::Task<void> loadRole();
  QCoro::Task<void> loadStudioProfile();
  QCoro::Task<void> createLink(QString password);
  QCoro::Task<void> createPreview();
  QCoro::Task<void> sendToShareSheet();
  void fail(QString message);
  QDate today() const;

  ShareDialogDeps deps_;
  QString fileId_;
  QString fileName_;
  bool isFolder_ = false;
  // Starts true so that the first face is "loading", never a form that a guest would then lose.
  bool roleLoading_ = true;
  bool guest_ = false;
  // The starting kind must be one that both files and folders offer; "preview" would be invalid
  // for a folder.
  QString kind_ = QStringLiteral("download");
  bool passwordOn_ = false;
  bool expiryOn_ = false;
  bool limitOn_ = false;
  bool brandingOn_ = false;
  // True only while brandingOn_ is true; both setters keep this up.
  bool watermarkOn_ = false;
  QString photoSize_ = QStringLiteral("web");
  // Has a value from the constructor on, and can be picked, even while expiryOn_ is false; that
  // switch alone decides whether it is sent.
  QDateTime expiry_;
  // Local time of construction, the starting point for the first expiry_.
  QDateTime openedAt_;
  // Stays at 1 or more and counts only with limitOn_.
  int downloadLimit_ = 10;
  // One of 900, 3600 and 86400; sent only with a password.
  int unlockSeconds_ = 3600;
  // Empty while loading, after a failure, and for a file, which never loads one.
  std::optional<StudioProfile> profile_;
  bool profileFailed_ = false;
  bool brandingUnsupported_ = false;
  QString error_;
  // Set before the request starts and tested first in create(), so a second press or Enter cannot
  // make a second link.
  bool busy_ = false;
  // Empty means no link yet. Nothing clears it once set, so the dialog stays on "result" until it
  // closes.
  QString createdAddress_;
  // Keep this the last member: members are destroyed in reverse order, so the scope goes first,
  // while everything its tasks use still exists.
  TaskScope scope_;
};

}  // namespace lk
