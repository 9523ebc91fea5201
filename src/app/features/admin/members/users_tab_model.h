#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/settings_models.h"

namespace lk {

class Clipboard;
class NoticeQueue;
class SettingsController;

struct UsersTabDeps {
  // The settings controller there is now (sign-in may replace it); none once the graph went.
  std::function<SettingsController*()> controller;
  // Runs `replaced` (while context lives) each time the controller is replaced.
  std::function<void(QObject* context, std::function<void()> replaced)> watchReplaced;
  NoticeQueue* notices = nullptr;  // outlives the model
  std::function<std::shared_ptr<Clipboard>()> clipboard;
};

// The admin panel's "Users" tab over the shared settings state: the member rows as
// drawn, the tab's own recent invite code and the role of the next invite (both kept
// while the tab lives), and the member operations with their snack bars. Refusals
// reach the frame's snack bar through the state's error; the confirmations show only
// when the NAS took the change.
class UsersTabModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList members READ members NOTIFY membersChanged)
  Q_PROPERTY(bool hasInviteCode READ hasInviteCode NOTIFY inviteChanged)
  Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY inviteChanged)
  // "member" or "guest".
  Q_PROPERTY(QString inviteRole READ inviteRole WRITE setInviteRole NOTIFY inviteChanged)

public:
  static constexpr const char* kInviteFailed = "Failed to create invite";
  static constexpr const char* kInviteCopied = "Invite code copied";

  explicit UsersTabModel(UsersTabDeps deps, QObject* parent = nullptr);
  ~UsersTabModel() override;

  // Each member in the NAS's order: userId, displayName, email, initial (the name's
  // first character in upper case), joined ("Joined: " + YYYY-MM-DD as parsed), role
  // (its wire text), tone (AppStatusTone) and manageable (not an administrator).
  QVariantList members() const;
  bool hasInviteCode() const { return inviteCode_.has_value(); }
  QString inviteCode() const { return inviteCode_.value_or(QString()); }
  QString inviteRole() const { return deviceRoleText(inviteRole_); }
  // Only "member" and "guest" are taken: an administrator is never invited by code.
  void setInviteRole(const QString& role);

  // The three choices of the role dialog, in order, each {role, label}.
  Q_INVOKABLE static QVariantList roleChoices();

  Q_INVOKABLE void generateInvite();
  Q_INVOKABLE void copyInviteCode();
  // The name is the one the dialog showed: the snack bar quotes it.
  Q_INVOKABLE void removeMember(const QString& userId, const QString& displayName);
  Q_INVOKABLE void changeRole(const QString& userId, const QString& role);

signals:
  void membersChanged();
  void inviteChanged();

private:
  void follow();
  void show(const QString& text);
  QCoro::Task<void> invite(DeviceRole role);
  QCoro::Task<void> remove(QString userId, QString displayName);
  QCoro::Task<void> setRole(QString userId, DeviceRole role);

  UsersTabDeps deps_;
  QPointer<SettingsController> followed_;
  std::optional<QString> inviteCode_;
  DeviceRole inviteRole_ = DeviceRole::member;
  TaskScope scope_;
};

}  // namespace lk
