/*
 * Turns the members held by the current settings controller into rows for display, and runs
 * invites, removals and role changes as coroutines on the tab's task scope. follow() binds the
 * model to one controller and runs again when watchReplaced reports another; members() and the
 * operations read the resulting followed_ pointer and give an empty list or do nothing while it is
 * null. The calls that start an operation do not wait for the NAS: its outcome arrives later as a
 * signal or a notice. A generated code is kept in the model, where copyInviteCode() picks it up.
 */
#include "features/admin/members/users_tab_model.h"

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/theme/app_status_tone.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("admin-users");

// There is no default label, so a compiler that checks enum switches can point here when a role is
// added; until it has a case, such a role gets the neutral tone.
AppStatusTone roleTone(DeviceRole role) {
  switch (role) {
    case DeviceRole::admin:
      return AppStatusTone::success;
    case DeviceRole::guest:
      return AppStatusTone::warning;
    case DeviceRole::member:
      break;
  }
  return AppStatusTone::neutral;
}

// The name's first character (both halves of a surrogate pair) in upper case.
QString initialOf(const QString& name) {
  // size() counts UTF-16 units, so an emoji such as U+1F600 counts as two and left(1) would cut it
  // in half. The size test comes first to keep at(0) away from an empty name, whose initial is
  // then empty too.
  const qsizetype length = name.size() > 1 && name.at(0).isHighSurrogate() ? 2 : 1;
  return name.left(length).toUpper();
}

QVariantMap memberRow(const settings::NasMember& member) {
  // The date as the NAS wrote it: no shift to local time.
  const QString joined = QStringLiteral("Joined: ") + member.joinedAt.date().toString(QStringLiteral("yyyy-MM-dd"));
  return {{QStringLiteral("userId"), member.userId},
          {QStringLiteral("displayName"), member.displayName},
          {QStringLiteral("email"), member.email},
          {QStringLiteral("initial"), initialOf(member.displayName)},
          {QStringLiteral("joined"), joined},
          {QStringLiteral("role"), deviceRoleText(member.role)},
          {QStringLiteral("tone"), static_cast<int>(roleTone(member.role))},
          {QStringLiteral("manageable"), member.role != DeviceRole::admin}};
}

}  // namespace

UsersTabModel::UsersTabModel(UsersTabDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  follow();
  // Without this hook the model stays with the controller that the first follow() found.
  if (deps_.watchReplaced) deps_.watchReplaced(this, [this] { follow(); });
}

UsersTabModel::~UsersTabModel() = default;

void UsersTabModel::follow() {
  // The old connections go first: a controller that lives on after its replacement must not
  // refresh this model, and following the same one again must not double the signal.
  if (followed_) disconnect(followed_, nullptr, this, nullptr);
  followed_ = deps_.controller ? deps_.controller() : nullptr;
  if (followed_) connect(followed_, &SettingsController::stateChanged, this, &UsersTabModel::membersChanged);
  // Emitted even when no controller is left, so that a view drops the old rows.
  emit membersChanged();
}

QVariantList UsersTabModel::members() const {
  QVariantList out;
  if (!followed_) return out;
  for (const settings::NasMember& member : followed_->state().members) out.append(memberRow(member));
  return out;
}

void UsersTabModel::setInviteRole(const QString& role) {
  // Every text but "guest" means member. With guest chosen, "admin" therefore moves the choice
  // back to member and emits the change.
  const DeviceRole next = role == QLatin1String("guest") ? DeviceRole::guest : DeviceRole::member;
  if (next == inviteRole_) return;
  inviteRole_ = next;
  emit inviteChanged();
}

QVariantList UsersTabModel::roleChoices() {
  QVariantList out;
  for (const DeviceRole role : {DeviceRole::admin, DeviceRole::member, DeviceRole::guest}) {
    const QString wire = deviceRoleText(role);
    out.append(QVariantMap{{QStringLiteral("role"), wire}, {QStringLiteral("label"), wire.toUpper()}});
  }
  return out;
}

void UsersTabModel::show(const QString& text) {
  if (deps_.notices) deps_.notices->showText(text);
}

// The role is passed by value, so a new choice made while the request runs affects only the next
// invite.
void UsersTabModel::generateInvite() { scope_.start(invite(inviteRole_)); }

void UsersTabModel::copyInviteCode() {
  // This asks whether a code was ever stored, not whether it has characters: a stored empty string
  // is copied as well.
  if (!inviteCode_) return;
  std::shared_ptr<Clipboard> clipboard = deps_.clipboard ? deps_.clipboard() : nullptr;
  if (!clipboard) return;
  clipboard->setText(*inviteCode_);
  show(QString::fromLatin1(kInviteCopied));
}

void UsersTabModel::removeMember(const QString& userId, const QString& displayName) {
  scope_.start(remove(userId, displayName));
}

void UsersTabModel::changeRole(const QString& userId, const QString& role) {
  scope_.start(setRole(userId, deviceRoleFromText(role)));
}

// A failure that is no refusal (a reply of the wrong shape) ends the call without a
// text; refusals are in the state's error, which the frame shows.
QCoro::Task<void> UsersTabModel::invite(DeviceRole role) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  try {
    const std::optional<QString> code = co_await scope_(controller->createInvite(role));
    if (!code) {
      show(QString::fromLatin1(kInviteFailed));
      co_return;
    }
    // Reached only with a value, so a refused invite leaves the previous code in place.
    inviteCode_ = *code;
    emit inviteChanged();
    show(QStringLiteral("Invite code generated: ") + *code);
  } catch (...) {
    // Only the component's name is passed, so the exception can be found only while this handler
    // is active; whatever is not rethrown ends here.
    rethrowIfProgrammingError(kComponent);
  }
}

// Both strings are taken by value because the coroutine outlives the call that started it;
// references to the caller's arguments could dangle by the time the notice is built.
QCoro::Task<void> UsersTabModel::remove(QString userId, QString displayName) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  try {
    const bool removed = co_await scope_(controller->removeMember(std::move(userId)));
    if (removed) show(displayName + QStringLiteral(" removed"));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> UsersTabModel::setRole(QString userId, DeviceRole role) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  try {
    const bool changed = co_await scope_(controller->changeRole(std::move(userId), role));
    if (changed) show(QStringLiteral("Role updated to ") + deviceRoleText(role));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
