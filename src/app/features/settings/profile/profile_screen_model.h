#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"
#include "features/settings/settings_follower.h"

namespace lk {

class NoticeQueue;

// The profile screen's actions over the settings controller, and the snack bar of each
// new settings error while the page lives. Owned by (and gone with) the page.
class ProfileScreenModel : public QObject {
  Q_OBJECT
  // The uploaded photo as a data URL (empty: none), for the avatar.
  Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY changed)

public:
  static constexpr const char* kProfileUpdated = "Profile updated";
  static constexpr const char* kPasswordChangeUnavailable = "Password change is not available yet.";

  ProfileScreenModel(SettingsAccess settings, NoticeQueue& notices, QObject* parent = nullptr);
  ~ProfileScreenModel() override;

  QString avatarSource() const;

  // Sends both texts without their surrounding blanks, unchecked; "Profile updated"
  // once the NAS took them (a refusal shows only the NAS's message, as an error).
  Q_INVOKABLE void save(const QString& displayName, const QString& email);
  // Picks and stores a photo; its text, when there is one, shows while the page lives.
  Q_INVOKABLE void changePhoto();
  // The password modal's "Send OTP": nothing can be sent yet, and the user is told so.
  Q_INVOKABLE void passwordChangeRequested();

signals:
  void changed();

private:
  QCoro::Task<void> runSave(QString displayName, QString email);
  QCoro::Task<void> runChangePhoto();

  SettingsAccess settings_;
  NoticeQueue& notices_;
  ErrorNoticeOnce errors_;
  TaskScope scope_;  // last
};

}  // namespace lk
