#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class Clipboard;
class NoticeQueue;
class SharingModule;
class SharingRepository;

// What the invite screen takes.
struct InviteLinkDeps {
  // The active NAS's sharing API, asked at each creation; none: not connected.
  std::function<std::shared_ptr<SharingRepository>()> repository;
  std::shared_ptr<Clipboard> clipboard;
  NoticeQueue* notices = nullptr;
};

InviteLinkDeps inviteLinkDepsOf(SharingModule& sharing);

// The invite screen's form and its one-time reveal. The token lives here only: it
// goes with "Done" or with the screen, and is never logged or stored.
class InviteLinkModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList roles READ roles CONSTANT)
  Q_PROPERTY(QString role READ role NOTIFY changed)
  Q_PROPERTY(int maxUses READ maxUses NOTIFY changed)
  Q_PROPERTY(int days READ days NOTIFY changed)
  Q_PROPERTY(QString daysText READ daysText NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
  Q_PROPERTY(QString token READ token NOTIFY changed)
  Q_PROPERTY(QString resultLine READ resultLine NOTIFY changed)

public:
  static constexpr qint64 kSecondsPerDay = 86'400;
  static constexpr const char* kCreateFailed = "Could not create the invite link.";

  explicit InviteLinkModel(InviteLinkDeps deps, QObject* parent = nullptr);
  ~InviteLinkModel() override;

  static QString roleLabel(const QString& role);
  // "Expires in " + days + " day" / " days".
  static QString expiresText(qint64 days);

  QVariantList roles() const;
  QString role() const { return role_; }
  int maxUses() const { return maxUses_; }
  int days() const { return days_; }
  QString daysText() const { return expiresText(days_); }
  bool busy() const { return busy_; }
  QString error() const { return error_; }
  bool hasResult() const { return result_.has_value(); }
  QString token() const { return result_ ? result_->token : QString(); }
  QString resultLine() const;

  Q_INVOKABLE void setRole(const QString& role);
  Q_INVOKABLE void decreaseUses();
  Q_INVOKABLE void increaseUses();
  Q_INVOKABLE void decreaseDays();
  Q_INVOKABLE void increaseDays();
  Q_INVOKABLE void create();
  Q_INVOKABLE void copyToken();
  Q_INVOKABLE void done();

signals:
  void changed();

private:
  QCoro::Task<void> createInvite();

  InviteLinkDeps deps_;
  QString role_ = QStringLiteral("member");
  int maxUses_ = 1;
  int days_ = 7;
  bool busy_ = false;
  QString error_;
  std::optional<InviteLinkResult> result_;
  int daysAtCreation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
