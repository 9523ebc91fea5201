#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/http/recoverable_error.h"
#include "core/network/connection_profile.h"
#include "core/utils/controller_family.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "features/settings/studio_profile.h"
#include "features/sharing/share_dialog_model.h"

namespace lk {

class AlbumImportRepository;
class AlbumImportsList;
class HttpClient;
class SettingsRepository;
class Clipboard;
class NoticeQueue;
class ShareDialogRequests;
class SharingController;
class SharingRepository;
class MemberChoices;
class TimerSource;

// What the sharing feature takes: core services and other features' parts, never the graph.
struct SharingDeps {
  TimerSource* timers = nullptr;
  // The active NAS's main client, asked at each call.
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The active NAS URL (empty without a route), this computer's NAS base, and the
  // connection manager's current profile; each read when asked.
  std::function<QString()> activeUrl;
  std::function<QString()> localNasBaseUrl;
  std::function<std::optional<ConnectionProfile>()> profile;
  // Opens an address outside the application.
  UrlOpener urlOpener;
  // The signed-in user's settings on the active NAS; empty: one over mainClient.
  std::function<std::shared_ptr<SettingsRepository>()> settingsRepository;
  // Whether the user is fully signed in, and the account card as last known.
  std::function<bool()> fullyAuthenticated;
  std::function<std::optional<AccountCard>()> card;
  // The encryption session for the trash: its unlocked flag and a watch of its changes,
  // an encrypted row's readable name, the sealed name to restore it under, and the
  // text of a failed encrypted restore. Empty: nothing is encrypted.
  std::function<bool()> e2eeUnlocked;
  std::function<void(QObject* context, std::function<void()> changed)> watchE2eeUnlocked;
  std::function<QCoro::Task<std::optional<QString>>(std::optional<QByteArray> meta, std::optional<QString> parentId,
                                                    QString sealedName)>
      unsealedTrashName;
  std::function<QCoro::Task<std::optional<QString>>(std::optional<QByteArray> meta, std::optional<QString> parentId,
                                                    QString sealedName)>
      restoreSealedName;
  std::function<QString(std::exception_ptr error)> e2eeFileErrorMessage;
  // The public link dialog: the system clipboard, the window's notices and the studio
  // profile (empty: the stand-in).
  std::function<std::shared_ptr<Clipboard>()> clipboard;
  std::function<NoticeQueue*()> notices;
  StudioProfileSource studioProfile;
};

// The share sheet could not be opened (no mail composer answered).
class ShareSheetUnavailable : public RecoverableError {
public:
  ShareSheetUnavailable() : RecoverableError(QStringLiteral("No app could be opened to share this")) {}
};

// Builds the sharing feature's objects on first use and owns them.
class SharingModule {
public:
  using ShareUrlBuilder =
      std::function<std::optional<QString>(const QString& token, const std::optional<QString>& shareToken)>;
  using ShareSheet = std::function<QCoro::Task<void>(QString text, QString subject)>;

  explicit SharingModule(SharingDeps deps);
  ~SharingModule();

  std::shared_ptr<SharingRepository> sharingRepository();
  std::shared_ptr<AlbumImportRepository> albumImportRepository();
  // The owner's sharing state; made on first use, kept as long as the module.
  SharingController& sharingController();
  SharingController* sharingControllerIfMade() const { return controller_.get(); }
  // The public link dialog: what one takes, and the requests the root window shows.
  ShareDialogDeps shareDialogDeps();
  ShareDialogRequests& shareDialogRequests();
  // The member dialog's choices (members and profile), read afresh for each opening.
  ControllerFamily<std::monostate, MemberChoices>& memberChoices();

  // The base of public calls for a link without an origin of its own: the active NAS
  // URL, else this computer's NAS.
  QString publicShareBaseUrl() const;
  // Each call reads the current profile: its custom domain, else its tunnel.
  std::function<std::optional<QString>()> nasPublicBase() const;
  std::function<bool()> shareLinkAvailable() const;
  // token -> public base + "/s/" + token; none without a public base.
  std::function<std::optional<QString>(const QString& token)> shareLinkBuilder() const;
  // The base of URLs that leave the application, for links of that origin (none: the
  // active NAS's), read when called.
  std::function<std::optional<QString>()> shareLaunchBase(std::optional<QString> origin) const;
  ShareUrlBuilder shareDownloadUrlBuilder(std::optional<QString> origin) const;
  ShareUrlBuilder shareContentUrlBuilder(std::optional<QString> origin) const;
  ShareUrlBuilder shareWebUrlBuilder(std::optional<QString> origin) const;
  // Opens the mail composer with the text and subject; completes once the opener
  // answered, and fails with ShareSheetUnavailable when it refused.
  ShareSheet shareSheet() const;
  // An opened share link goes to the landing route, never to the browser.
  static constexpr bool shareLinkOpensInBrowser = false;
  // The signed-in user's role on the active NAS (GET /api/v1/me); ApiException on failure.
  QCoro::Task<QString> currentRole();
  // The role as last read (empty: unknown); each call reads it again unless a read runs.
  QString knownRole();

  // One list of album import jobs per key text (the active NAS URL), disposed once
  // unwatched; invalidateAll() refreshes every list.
  ControllerFamily<QString, AlbumImportsList>& albumImports();
  bool albumImportSignedIn() const;
  std::optional<QString> albumImportActiveNasName() const;
  // Readers of the public share base and of the sign-in state, for pages that outlive a call.
  std::function<QString()> publicShareBase() const;
  std::function<bool()> albumImportSignedInReader() const { return deps_.fullyAuthenticated; }
  const UrlOpener& urlOpener() const { return deps_.urlOpener; }

private:
  std::shared_ptr<SettingsRepository> settingsRepository();
  QCoro::Task<void> readRole();

  SharingDeps deps_;
  std::shared_ptr<SharingRepository> sharingRepository_;
  std::shared_ptr<AlbumImportRepository> albumImportRepository_;
  std::unique_ptr<ControllerFamily<QString, AlbumImportsList>> albumImports_;  // before the repository it reads
  std::unique_ptr<SharingController> controller_;
  std::unique_ptr<ShareDialogRequests> shareDialogRequests_;
  std::unique_ptr<ControllerFamily<std::monostate, MemberChoices>> memberChoices_;
  QString knownRole_;
  bool roleReading_ = false;
  TaskScope scope_;
};

}  // namespace lk
