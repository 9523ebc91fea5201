#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/card_time.h"
#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"
#include "features/sharing/share_links.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class AlbumImportRepository;
class Clipboard;
class NoticeQueue;
class SharingController;
class TimerSource;

// A link with an expiry before now has expired; one without never does.
bool isPublicShareExpired(const PublicShareLink& link, const CardTime& now);
// Not revoked, not expired, and under its download limit (when it has one).
bool isPublicShareActive(const PublicShareLink& link, const CardTime& now);

// What the sharing screen and its "Open a link" form take.
struct SharedWithMeScreenDeps {
  // Outlive the screen.
  SharingController* controller = nullptr;
  NoticeQueue* notices = nullptr;
  TimerSource* timers = nullptr;
  std::function<std::shared_ptr<Clipboard>()> clipboard;
  // token -> the public address of the link; none when the NAS has no public base.
  std::function<std::optional<QString>(const QString& token)> shareLinkBuilder;
  // The save check of a pasted link, and whether the user is fully signed in.
  std::shared_ptr<AlbumImportRepository> albumImports;
  std::function<bool()> signedIn;
  // Pushes the landing route of a link with its origin, and a link's analytics page.
  std::function<void(QString origin, QString token)> openLanding;
  std::function<void(QString linkId, QString fileName)> openAnalytics;
};

// The "Open a link" form of one modal: parse, the save check, and the three faces.
// Owned by the modal's body; a check that answers after it went is dropped.
class OpenShareLinkForm : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString fieldError READ fieldError NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // "entry", "album" or "failed" (the failed face wins over the album one).
  Q_PROPERTY(QString face READ face NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)

public:
  static constexpr const char* kNotALink = "That is not a Larkspen share link";
  static constexpr const char* kCheckFailed = "Could not check saving this link. ";

  explicit OpenShareLinkForm(SharedWithMeScreenDeps deps, QObject* parent = nullptr);

  const QString& fieldError() const { return fieldError_; }
  bool busy() const { return busy_; }
  QString face() const;
  QString failureText() const { return failureText_; }

  // Any edit of the field clears its error.
  Q_INVOKABLE void edited();
  Q_INVOKABLE void submit(const QString& text);
  // The album face's "Save to my Larkspen", and "Open link" of the album and failed faces.
  Q_INVOKABLE void save();
  Q_INVOKABLE void open();
  // The modal went: the form goes, and a check still running is dropped.
  Q_INVOKABLE void discard() { deleteLater(); }

  // The preview codes that mean the link is simply opened.
  static bool opensWithoutSaving(const QString& code);

signals:
  void changed();
  // The modal closes with this link and whether it is saved rather than opened.
  void closeWith(const QString& origin, const QString& token, bool save);

private:
  QCoro::Task<void> check(ParsedShareLink link);
  void close(const std::optional<ParsedShareLink>& link, bool save);

  SharedWithMeScreenDeps deps_;
  QString fieldError_;
  std::optional<ParsedShareLink> albumLink_;
  std::optional<ParsedShareLink> failedLink_;
  QString failureText_;
  bool busy_ = false;
  TaskScope scope_;
};

// The sharing screen's view of the sharing state: the rows of both tabs, the
// load-error rule, the snack bar of each new error, and the row actions.
class SharedWithMeScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // An error with all three lists empty: the load-error state instead of the tabs.
  Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
  Q_PROPERTY(QVariantList publicRows READ publicRows NOTIFY changed)
  Q_PROPERTY(QVariantList userRows READ userRows NOTIFY changed)
  Q_PROPERTY(QVariantList withMeRows READ withMeRows NOTIFY changed)

public:
  static constexpr const char* kCopied = "Link copied to clipboard";
  static constexpr const char* kNoPublicBase =
      "Your NAS has no web address that other people can reach, so this link cannot be made. Turn on a Larkspen "
      "address in Settings, then try again.";

  explicit SharedWithMeScreenModel(SharedWithMeScreenDeps deps, QObject* parent = nullptr);
  ~SharedWithMeScreenModel() override;

  bool isLoading() const;
  QString error() const;
  bool loadFailed() const;
  QVariantList publicRows() const;
  QVariantList userRows() const;
  QVariantList withMeRows() const;

  // The first show's reload and the pull to refresh (a running load is joined).
  Q_INVOKABLE void reload();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void revokePublicShare(const QString& id);
  Q_INVOKABLE void revokeUserShare(const QString& id);
  Q_INVOKABLE void copyLink(const QString& id);
  Q_INVOKABLE void showAnalytics(const QString& id);
  // A shared-with-me card: a notice naming the folder, no navigation.
  Q_INVOKABLE void openSharedFolder(const QString& id);
  // A form for one "Open a link" modal, owned by (and gone with) owner.
  Q_INVOKABLE lk::OpenShareLinkForm* openLinkForm(QObject* owner);
  Q_INVOKABLE void openLanding(const QString& origin, const QString& token);

signals:
  void changed();

private:
  void follow();
  CardTime now() const;
  std::optional<PublicShareLink> publicShare(const QString& id) const;

  SharedWithMeScreenDeps deps_;
  ErrorNoticeOnce errors_;
  QMetaObject::Connection followed_;
  TaskScope scope_;
};

}  // namespace lk
