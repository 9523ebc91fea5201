/*
 * Backs the dialog that shares one folder with one member. The constructor watches the shared
 * member choices and starts reading the user's role; the getters then derive what the dialog shows
 * from those two, and one changed() signal covers all of them. choose() and setPermission() fill
 * in the form, and share() hands it to the sharing controller, then either emits finished() or
 * shows the failure as a notice and frees the form again. Coroutines are awaited through scope_,
 * and OwnerGone ends them without touching the model.
 */
#include "features/sharing/members/share_with_user_dialog_model.h"

#include <QVariantMap>

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/sharing/share_dialog_model.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_module.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sharing");

}  // namespace

ShareWithUserDeps shareWithUserDepsOf(SharingModule& sharing) {
  // The public link dialog's role and notices serve here too.
  ShareDialogDeps links = sharing.shareDialogDeps();
  ShareWithUserDeps deps;
  deps.controller = links.controller;
  // A plain pointer into the module, like the controller and notices, so the module must outlive
  // every dialog made from these deps.
  deps.choices = &sharing.memberChoices();
  deps.role = std::move(links.role);
  deps.notices = links.notices;
  return deps;
}

ShareWithUserDialogModel::ShareWithUserDialogModel(ShareWithUserDeps deps, QString folderId, QString folderName,
                                                   QObject* parent)
    : QObject(parent), deps_(std::move(deps)), folderId_(std::move(folderId)), folderName_(std::move(folderName)) {
  if (deps_.choices) {
    choicesWatch_ = deps_.choices->watch();
    // Connects to the choices watched now and announces them. It runs once by hand for the first
    // ones and again on each replacement; without that the dialog would keep listening to choices
    // that are no longer shown.
    auto follow = [this] {
      if (const MemberChoices* now = choices())
        connect(now, &MemberChoices::changed, this, &ShareWithUserDialogModel::changed);
      emit changed();
    };
    follow();
    choicesWatch_.onReplaced(follow);
  }
  scope_.start(loadRole());
}

ShareWithUserDialogModel::~ShareWithUserDialogModel() = default;

QString ShareWithUserDialogModel::initialOf(const QString& displayName) {
  if (displayName.isEmpty()) return QStringLiteral("?");
  // A whole character, also one outside the basic plane.
  const qsizetype length = displayName.at(0).isHighSurrogate() && displayName.size() > 1 ? 2 : 1;
  return displayName.left(length).toUpper();
}

QString ShareWithUserDialogModel::face() const {
  // Checked first because guest_ is false until the role is read; otherwise a guest would briefly
  // see the form.
  if (roleLoading_) return QStringLiteral("loading");
  return guest_ ? QStringLiteral("guest") : QStringLiteral("form");
}

QString ShareWithUserDialogModel::membersStatus() const {
  const MemberChoices* now = choices();
  if (!now) return QStringLiteral("failed");
  switch (now->status()) {
    case MemberChoices::Status::loading:
      return QStringLiteral("loading");
    case MemberChoices::Status::failed:
      return QStringLiteral("failed");
    case MemberChoices::Status::ready:
      break;
  }
  return now->value().others.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

bool ShareWithUserDialogModel::isAdmin() const {
  const MemberChoices* now = choices();
  // False while loading and after a failure too, so a false result does not prove that the user is
  // no admin.
  return now && now->status() == MemberChoices::Status::ready && now->value().isAdmin;
}

QVariantList ShareWithUserDialogModel::members() const {
  QVariantList rows;
  const MemberChoices* now = choices();
  if (!now || now->status() != MemberChoices::Status::ready) return rows;
  for (const NasMember& member : now->value().others) {
    QVariantMap row;
    row.insert(QStringLiteral("uid"), member.uid);
    row.insert(QStringLiteral("displayName"), member.displayName);
    row.insert(QStringLiteral("role"), member.role);
    row.insert(QStringLiteral("initial"), initialOf(member.displayName));
    rows.append(row);
  }
  return rows;
}

QString ShareWithUserDialogModel::permission() const { return userSharePermissionWire(permission_); }

void ShareWithUserDialogModel::choose(const QString& uid) {
  const MemberChoices* now = choices();
  if (!now || now->status() != MemberChoices::Status::ready) return;
  for (const NasMember& member : now->value().others) {
    if (member.uid != uid) continue;
    // Keeps a copy rather than a position in the list, so the choice survives a reload of the
    // choices. An unknown uid leaves the earlier choice in place and emits nothing.
    chosen_ = member;
    emit changed();
    return;
  }
}

void ShareWithUserDialogModel::setPermission(const QString& permission) {
  if (permission == QStringLiteral("view"))
    permission_ = UserSharePermission::view;
  else if (permission == QStringLiteral("edit"))
    permission_ = UserSharePermission::edit;
  else
    return;
  emit changed();
}

void ShareWithUserDialogModel::share() {
  // canShare() is false while busy, so a second tap during a running share starts nothing.
  if (!canShare() || !deps_.controller) return;
  scope_.start(shareWithChosen());
}

QCoro::Task<void> ShareWithUserDialogModel::loadRole() {
  auto task = readRoleOrNone(deps_.role);
  auto role = co_await scope_(std::move(task));
  roleLoading_ = false;
  // Anything other than \"guest\" shows the form, also when no role could be read.
  guest_ = role == QStringLiteral("guest");
  emit changed();
}

QCoro::Task<void> ShareWithUserDialogModel::shareWithChosen() {
  // A copy, because choose() stays open during the wait and could replace chosen_; the notice must
  // name the member the folder was shared with.
  const NasMember member = *chosen_;
  busy_ = true;
  emit changed();
  NasUser user{member.uid, member.displayName};
  QString failure;
  try {
    auto task = deps_.controller->createUserShare(folderId_, folderName_, permission_, std::move(user));
    co_await scope_(std::move(task));
    // A refusal does not throw but is left in the controller's state, so that has to be read once
    // the call returns. An error without text gets the general message, since an empty failure
    // counts as success below.
    failure = deps_.controller->state().errorText();
    if (failure.isEmpty() && deps_.controller->state().hasError()) failure = QString::fromLatin1(kShareFailed);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Only refusals of the NAS arrive as the state's error; an unreadable answer lands here.
    rethrowIfProgrammingError(kComponent);
    failure = QString::fromLatin1(kShareFailed);
  }
  if (failure.isEmpty()) {
    if (deps_.notices)
      deps_.notices->showText(QStringLiteral("Shared \"%1\" with %2").arg(folderName_, member.displayName));
    // busy_ stays true on success, so nothing can be shared again while the dialog closes. The
    // coroutine returns right after the signal and touches no member, as a receiver may drop the
    // model.
    emit finished();
    co_return;
  }
  busy_ = false;
  emit changed();
  if (deps_.notices) deps_.notices->showText(failure);
}

}  // namespace lk
