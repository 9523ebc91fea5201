#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/sharing/album/share_album_controller.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class SharingModule;
class SharingRepository;

// What the share landing page takes: the public share calls, the addresses of its
// link, the URL opener, the clock and timers, and the router's "pop above me".
struct ShareLandingDeps {
  using UrlBuilder =
      std::function<std::optional<QString>(const QString& token, const std::optional<QString>& shareToken)>;
  std::shared_ptr<SharingRepository> repository;
  // Kept alive by the page: its pass timer is cancelled when the page goes.
  std::shared_ptr<TimerSource> timers;
  // The base of the page's calls: the link's origin, else the public share base (read
  // at each call).
  std::function<QString()> apiBase;
  // For the link's origin (none: the active NAS's).
  UrlBuilder downloadUrl;
  UrlBuilder contentUrl;
  UrlBuilder webUrl;
  // The base of the folder's addresses that leave the application (none: no such address).
  std::function<std::optional<QString>()> launchBase;
  // Where the album's videos open: in installed applications (the desktop) or inside.
  bool opensInInstalledApp = true;
  UrlOpener urlOpener;
  // Whether the user is fully signed in now.
  std::function<bool()> signedIn;
  // Pops every route above the page's own (the viewer, sheets and dialogs opened from it).
  std::function<void()> closeAbove;
};

enum class ShareLandingStatus { loading, error, password, file };

struct ShareLandingState {
  Q_GADGET
  Q_PROPERTY(QString status READ statusName)
  Q_PROPERTY(QString errorMessage READ errorText)
  Q_PROPERTY(QString passwordError READ passwordErrorText)
  Q_PROPERTY(bool lockedOut MEMBER lockedOut)
  Q_PROPERTY(bool unlocking MEMBER unlocking)
  Q_PROPERTY(bool downloadUnavailable MEMBER downloadUnavailable)
  Q_PROPERTY(bool signedIn MEMBER signedIn)
  Q_PROPERTY(bool hasMeta READ hasMeta)
  Q_PROPERTY(QString name READ name)
  Q_PROPERTY(double sizeBytes READ sizeBytes)
  Q_PROPERTY(QString expiresText READ expiresText)
  Q_PROPERTY(bool hasDownloadLimit READ hasDownloadLimit)
  Q_PROPERTY(double downloadsLeft READ downloadsLeft)
  Q_PROPERTY(bool previewLink READ previewLink)
  Q_PROPERTY(bool isDir READ isDir)
  Q_PROPERTY(QString viewable READ viewable)
  Q_PROPERTY(bool canDownload READ canDownload)
  Q_PROPERTY(bool watermark READ watermark)
  Q_PROPERTY(bool hasBranding READ hasBranding)
  Q_PROPERTY(QString studioName READ studioName)
  Q_PROPERTY(bool hasLogo READ hasLogo)
  Q_PROPERTY(QString shareToken READ shareToken)
  Q_PROPERTY(bool showsPreview READ showsPreview)
  Q_PROPERTY(int previewHeight READ previewHeight)
  Q_PROPERTY(bool showsNotViewable READ showsNotViewable)
  Q_PROPERTY(bool hasCrumbs READ hasCrumbs)
  Q_PROPERTY(QVariantList crumbs READ crumbList)

public:
  ShareLandingStatus status = ShareLandingStatus::loading;
  std::optional<ShareLandingMeta> meta;
  std::optional<QString> errorMessage;
  std::optional<QString> passwordError;
  bool lockedOut = false;
  bool unlocking = false;
  bool downloadUnavailable = false;
  bool signedIn = false;
  // Maps of id, label and locked: the folder path the album view last reported.
  std::optional<QVariantList> crumbs;

  QString statusName() const;
  QString errorText() const { return errorMessage.value_or(QString()); }
  QString passwordErrorText() const { return passwordError.value_or(QString()); }
  bool hasMeta() const { return meta.has_value(); }
  QString name() const { return meta ? meta->name : QString(); }
  double sizeBytes() const { return meta ? static_cast<double>(meta->sizeBytes) : 0; }
  // "2026-03-07" of the expiry as received; empty without one.
  QString expiresText() const;
  bool hasDownloadLimit() const { return meta && meta->downloadsLeft.has_value(); }
  double downloadsLeft() const { return hasDownloadLimit() ? static_cast<double>(*meta->downloadsLeft) : 0; }
  bool previewLink() const { return meta && meta->permission == QLatin1String("preview"); }
  bool isDir() const { return meta && meta->isDir; }
  QString viewable() const { return meta ? meta->viewable : QStringLiteral("none"); }
  bool canDownload() const { return meta && meta->canDownload; }
  bool watermark() const { return meta && meta->watermark; }
  bool hasBranding() const { return meta && meta->branding.has_value(); }
  QString studioName() const { return hasBranding() ? meta->branding->studioName : QString(); }
  bool hasLogo() const { return hasBranding() && meta->branding->hasLogo; }
  QString shareToken() const { return meta ? meta->shareToken.value_or(QString()) : QString(); }
  // The inline preview: a viewable kind, and a link that cannot download or an image
  // without a download limit.
  bool showsPreview() const;
  int previewHeight() const { return viewable() == QLatin1String("image") ? 280 : 420; }
  bool showsNotViewable() const { return meta && !meta->canDownload && meta->viewable == QLatin1String("none"); }
  bool hasCrumbs() const { return crumbs.has_value(); }
  QVariantList crumbList() const { return crumbs.value_or(QVariantList()); }

  bool operator==(const ShareLandingState&) const = default;
};

// The page of a share link ("/s/<token>"): the share's public description, its
// password, the share pass and its timer, the file card's Download and the folder's
// crumb trail. Lives as long as the page; results that arrive after it are dropped.
class ShareLandingController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::ShareLandingState state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString token READ token CONSTANT)
  Q_PROPERTY(QString origin READ originText CONSTANT)
  // The single file's addresses with the current pass, for the inline viewer: they
  // change with each unlock.
  Q_PROPERTY(QString contentUrl READ contentUrl NOTIFY stateChanged)
  Q_PROPERTY(QString webUrl READ webUrl NOTIFY stateChanged)

public:
  static constexpr char kUnavailable[] = "This share link is not available.";
  static constexpr char kTryAgain[] = "Something went wrong. Try again.";
  static constexpr char kTimedOut[] = "Your access to this link has timed out. Enter the password again.";
  static constexpr char kLockedOutCode[] = "RATE_LIMIT_SHARE_LOCKED_OUT";

  ShareLandingController(QString token, std::optional<QString> origin, ShareLandingDeps deps,
                         QObject* parent = nullptr);
  ~ShareLandingController() override;

  const ShareLandingState& state() const { return state_; }
  const QString& token() const { return token_; }
  const std::optional<QString>& origin() const { return origin_; }
  QString originText() const { return origin_.value_or(QString()); }
  const QString& password() const { return password_; }
  bool passTimerArmed() const { return passTimer_ != 0; }

  // Loads the description once (later calls do nothing).
  Q_INVOKABLE void start();
  // The password field's text.
  Q_INVOKABLE void setPassword(const QString& text) { password_ = text; }
  // One at a time: ignored while an unlock is under way.
  Q_INVOKABLE void unlock();
  Q_INVOKABLE void download();
  // The share pass expired (the timer, Download, or the album view's requests).
  Q_INVOKABLE void expirePass();
  // The share is gone (the album view's requests): the error status, final.
  Q_INVOKABLE void showUnavailable(const QString& message);
  // The album view's folder path (maps of id, label, locked), kept for its next build.
  Q_INVOKABLE void reportCrumbs(const QVariantList& crumbs);
  // The sign-in state changed.
  Q_INVOKABLE void refreshSignedIn();

  // Addresses of the single file with the pass, for the inline viewer.
  QString contentUrl() const;
  QString webUrl() const;
  // "anonymous|" + the current Unix seconds: the watermark of a preview link.
  Q_INVOKABLE QString watermarkHeader() const;
  // The link a shared folder is saved into the user's NAS from: the base + "/s/" + token.
  Q_INVOKABLE QString saveLink() const;
  // The album view of the shared folder with the current pass and crumb trail, owned by
  // owner (the view); its reports come back here.
  Q_INVOKABLE lk::ShareAlbumController* openAlbum(QObject* owner);

signals:
  void stateChanged();
  // The password field must be emptied.
  void passwordCleared();

private:
  QCoro::Task<void> load();
  QCoro::Task<void> runUnlock(QString password);
  QCoro::Task<void> open(QUrl address);
  void armPassExpiry(const std::optional<CardTime>& expiry);
  void cancelPassTimer();
  bool passExpired() const;
  void setState(ShareLandingState next);

  QString token_;
  std::optional<QString> origin_;
  ShareLandingDeps deps_;
  ShareLandingState state_;
  QString password_;
  bool started_ = false;
  TimerSource::TimerId passTimer_ = 0;
  TaskScope scope_;
};

// The origin a route extra carries: only a ShareLandingExtra has one.
std::optional<QString> shareLandingOrigin(const QVariant& extra);
// The page's deps for a link of that origin (none: the active NAS's).
ShareLandingDeps shareLandingDeps(const std::optional<QString>& origin, SharingModule& sharing,
                                  std::shared_ptr<TimerSource> timers, std::function<void()> closeAbove);
// The page for the router: the origin only from a ShareLandingExtra, any other extra
// ignored; closeAbove pops what the page opened above its own route.
std::unique_ptr<ShareLandingController> shareLandingFromRoute(const QString& token, const QVariant& extra,
                                                              SharingModule& sharing,
                                                              std::shared_ptr<TimerSource> timers,
                                                              std::function<void()> closeAbove,
                                                              bool opensInInstalledApp = true);

}  // namespace lk
