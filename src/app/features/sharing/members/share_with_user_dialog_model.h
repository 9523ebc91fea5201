#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/utils/controller_family.h"
#include "core/utils/task_scope.h"
#include "features/sharing/members/member_choices.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class NoticeQueue;
class SharingController;
class SharingModule;

using MemberChoicesFamily = ControllerFamily<std::monostate, MemberChoices>;

// What the member dialog takes.
struct ShareWithUserDeps {
  SharingController* controller = nullptr;
  MemberChoicesFamily* choices = nullptr;
  // The user's role on the active NAS.
  std::function<QCoro::Task<QString>()> role;
  NoticeQueue* notices = nullptr;
};

ShareWithUserDeps shareWithUserDepsOf(SharingModule& sharing);

// One opening of the dialog that shares a folder with another member: made when the
// modal opens, gone with it (a share that answers later only updates the controller).
class ShareWithUserDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString folderId READ folderId CONSTANT)
  Q_PROPERTY(QString folderName READ folderName CONSTANT)
  // "loading", "guest" or "form".
  Q_PROPERTY(QString face READ face NOTIFY changed)
  // "loading", "failed", "empty" or "list".
  Q_PROPERTY(QString membersStatus READ membersStatus NOTIFY changed)
  Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY changed)
  // [{ uid, displayName, role, initial }]
  Q_PROPERTY(QVariantList members READ members NOTIFY changed)
  Q_PROPERTY(QString chosenUid READ chosenUid NOTIFY changed)
  // "view" or "edit".
  Q_PROPERTY(QString permission READ permission NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool canShare READ canShare NOTIFY changed)

public:
  static constexpr const char* kShareFailed = "Could not share the folder.";

  ShareWithUserDialogModel(ShareWithUserDeps deps, QString folderId, QString folderName, QObject* parent = nullptr);
  ~ShareWithUserDialogModel() override;

  // The avatar's letter: the name's first character in upper case, "?" for none.
  static QString initialOf(const QString& displayName);

  QString folderId() const { return folderId_; }
  QString folderName() const { return folderName_; }
  QString face() const;
  QString membersStatus() const;
  bool isAdmin() const;
  QVariantList members() const;
  QString chosenUid() const { return chosen_ ? chosen_->uid : QString(); }
  QString permission() const;
  bool busy() const { return busy_; }
  bool canShare() const { return chosen_.has_value() && !busy_; }

  Q_INVOKABLE void choose(const QString& uid);
  Q_INVOKABLE void setPermission(const QString& permission);
  Q_INVOKABLE void share();

signals:
  void changed();
  // The share went through: the modal closes.
  void finished();

private:
  QCoro::Task<void> loadRole();
  QCoro::Task<void> shareWithChosen();
  const MemberChoices* choices() const { return choicesWatch_.get(); }

  ShareWithUserDeps deps_;
  QString folderId_;
  QString folderName_;
  bool roleLoading_ = true;
  bool guest_ = false;
  std::optional<NasMember> chosen_;
  UserSharePermission permission_ = UserSharePermission::view;
  bool busy_ = false;
  MemberChoicesFamily::Watch choicesWatch_;
  TaskScope scope_;
};

}  // namespace lk
