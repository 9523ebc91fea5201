#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/card_time.h"
#include "core/theme/app_status_tone.h"
#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class NoticeQueue;
class SharingController;
class TimerSource;

// What the trash screen takes.
struct TrashScreenDeps {
  SharingController* controller = nullptr;
  // The clock the days left count from.
  TimerSource* timers = nullptr;
  NoticeQueue* notices = nullptr;
  // The user's role on the active NAS; fails when it cannot be read.
  std::function<QCoro::Task<QString>()> currentRole;
  // True at once while the encryption session is unlocked; else asks for an unlock.
  std::function<QCoro::Task<bool>()> ensureUnlocked;
};

// How the screen words the trash.
namespace trash_text {
// "N item(s) • size"; empty without rows.
QString countLine(const QList<TrashItem>& rows);
// Whole days from deletion to expiry of the first row that has an expiry.
std::optional<qint64> retentionDays(const QList<TrashItem>& rows);
QString retentionBanner(const QList<TrashItem>& rows);
QString remainingLabel(std::optional<qint64> daysLeft);
AppStatusTone remainingTone(std::optional<qint64> daysLeft);
// The path and " • " when there is one, then "deleted " and the short date.
QString detailLine(const TrashItem& row);
// The confirmation's text for K encrypted items kept (none: unknown).
QString emptyTrashWarning(std::optional<qint64> kept);
}  // namespace trash_text

// The trash screen of the active NAS, owned by its page: the rows as the sharing
// controller holds them, the role's "Empty trash", restore (an encrypted row asks for
// an unlock first) and the controller's errors, each shown once as a notice. It never
// loads the trash by itself.
class TrashScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY changed)
  Q_PROPERTY(QString countLine READ countLine NOTIFY changed)
  Q_PROPERTY(QString retentionBanner READ retentionBanner NOTIFY changed)
  Q_PROPERTY(bool canEmptyTrash READ canEmptyTrash NOTIFY changed)
  Q_PROPERTY(bool emptyBusy READ emptyBusy NOTIFY changed)

public:
  static constexpr qint64 kUrgentDays = 7;

  explicit TrashScreenModel(TrashScreenDeps deps, QObject* parent = nullptr);
  ~TrashScreenModel() override;

  bool isLoading() const;
  QVariantList rows() const;
  int rowCount() const;
  QString countLine() const;
  QString retentionBanner() const;
  // Only the role "admin", and only while there are rows.
  bool canEmptyTrash() const;
  bool emptyBusy() const { return emptyBusy_; }
  const QString& role() const { return role_; }

  // The pull: reads the role again and reloads the trash; the page awaits it.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void restore(const QString& id);
  // Reads the kept count (busy meanwhile), then asks the page to confirm.
  Q_INVOKABLE void pressEmptyTrash();
  // The confirmation's "Empty Trash": the controller empties on its own.
  Q_INVOKABLE void confirmEmptyTrash();

  // The runs behind the invokables, for tests that await them.
  QCoro::Task<void> restoreItem(QString id);
  QCoro::Task<void> press();

signals:
  void changed();
  // The page opens the confirmation with this text.
  void confirmEmptyTrashRequested(const QString& warning);
  // A refresh ended.
  void refreshed();

private:
  const QList<TrashItem>& items() const;
  void stateChanged();
  QCoro::Task<void> readRole();
  QCoro::Task<void> runRefresh();

  TrashScreenDeps deps_;
  QPointer<SharingController> controller_;
  std::optional<ErrorNoticeOnce> errors_;
  QString role_;
  bool emptyBusy_ = false;
  TaskScope scope_;
};

}  // namespace lk
