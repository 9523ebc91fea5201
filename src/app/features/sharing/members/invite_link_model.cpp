/*
 * Holds the invite form's role, uses and days, and turns them into one asynchronous call to the
 * sharing repository. create() starts the coroutine, busy_ blocks edits and a second start while
 * it runs, and the outcome lands in either result_ or error_. The result stays for display and
 * copying until done() drops it, and only then can another invite be created. The property changes
 * are all announced through the single changed() signal.
 */
#include "features/sharing/members/invite_link_model.h"

#include <QVariantMap>

#include <limits>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "features/sharing/share_dialog_model.h"
#include "features/sharing/sharing_module.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sharing");

QVariantMap segment(const QString& value, const QString& label) {
  QVariantMap map;
  map.insert(QStringLiteral("value"), value);
  map.insert(QStringLiteral("label"), label);
  return map;
}

// Only exactly 1 takes the singular: 1 gives "1 day", 7 gives "7 days".
QString counted(qint64 n, const QString& one, const QString& many) {
  return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

}  // namespace

// Clipboard and repository getter are moved out of the local copy; notices stays a plain pointer
// that this model does not own.
InviteLinkDeps inviteLinkDepsOf(SharingModule& sharing) {
  // The public link dialog's clipboard and notices serve here too.
  ShareDialogDeps links = sharing.shareDialogDeps();
  InviteLinkDeps deps;
  deps.repository = std::move(links.repository);
  deps.clipboard = std::move(links.clipboard);
  deps.notices = links.notices;
  return deps;
}

InviteLinkModel::InviteLinkModel(InviteLinkDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

InviteLinkModel::~InviteLinkModel() = default;

// A role that is neither guest nor admin reads as "Member".
QString InviteLinkModel::roleLabel(const QString& role) {
  if (role == QStringLiteral("guest")) return QStringLiteral("Guest");
  if (role == QStringLiteral("admin")) return QStringLiteral("Admin");
  return QStringLiteral("Member");
}

QString InviteLinkModel::expiresText(qint64 days) {
  return QStringLiteral("Expires in ") + counted(days, QStringLiteral("day"), QStringLiteral("days"));
}

QVariantList InviteLinkModel::roles() const {
  return {segment(QStringLiteral("member"), QStringLiteral("Member")),
          segment(QStringLiteral("guest"), QStringLiteral("Guest")),
          segment(QStringLiteral("admin"), QStringLiteral("Admin"))};
}

// Uses daysAtCreation_ instead of days_, because the day buttons still work while a result is
// shown and must not alter the line of a finished invite.
QString InviteLinkModel::resultLine() const {
  if (!result_) return {};
  return QStringLiteral("Role: ") + roleLabel(role_) + QStringLiteral(" · Up to ") +
         counted(result_->maxUses, QStringLiteral("use"), QStringLiteral("uses")) + QStringLiteral(" · ") +
         expiresText(daysAtCreation_);
}

void InviteLinkModel::setRole(const QString& role) {
  if (busy_ || role == role_) return;
  if (role != QStringLiteral("member") && role != QStringLiteral("guest") && role != QStringLiteral("admin")) return;
  role_ = role;
  emit changed();
}

void InviteLinkModel::decreaseUses() {
  if (busy_ || maxUses_ <= 1) return;
  --maxUses_;
  emit changed();
}

void InviteLinkModel::increaseUses() {
  // No upper bound but the integer's.
  if (busy_ || maxUses_ == std::numeric_limits<int>::max()) return;
  ++maxUses_;
  emit changed();
}

void InviteLinkModel::decreaseDays() {
  if (busy_ || days_ <= 1) return;
  --days_;
  emit changed();
}

void InviteLinkModel::increaseDays() {
  if (busy_ || days_ == std::numeric_limits<int>::max()) return;
  ++days_;
  emit changed();
}

void InviteLinkModel::create() {
  // Refusing while a result is held keeps a token that is still on display from being replaced.
  if (busy_ || result_) return;
  scope_.start(createInvite());
}

QCoro::Task<void> InviteLinkModel::createInvite() {
  // Set before the first suspension, so a second create() is already refused while this one waits.
  busy_ = true;
  error_.clear();
  emit changed();
  const int days = days_;
  // Calculated in 64 bits: 7 days give 604,800 seconds, but from 24,856 days on the product would
  // no longer fit a 32-bit int.
  const qint64 ttlSeconds = static_cast<qint64>(days) * kSecondsPerDay;
  const qint64 uses = maxUses_;
  QString role = role_;
  try {
    std::shared_ptr<SharingRepository> repository = deps_.repository ? deps_.repository() : nullptr;
    // Thrown as an ApiException so that the handler below shows its message like any refusal from
    // the NAS.
    if (!repository)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    auto task = repository->createInviteLink(uses, std::move(role), ttlSeconds);
    auto made = co_await scope_(std::move(task));
    result_ = std::move(made);
    daysAtCreation_ = days;
  } catch (const OwnerGone&) {
    // Leaves before the lines after the handlers, which write to members of a model that is gone.
    throw;
  } catch (const ApiException& e) {
    error_ = e.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    error_ = QString::fromLatin1(kCreateFailed);
  }
  // Reached after success and after a failure that is shown, so the form becomes usable again
  // either way.
  busy_ = false;
  emit changed();
}

void InviteLinkModel::copyToken() {
  if (!result_) return;
  if (deps_.clipboard) deps_.clipboard->setText(result_->token);
  if (deps_.notices) deps_.notices->showText(QStringLiteral("Invite link copied"));
}

void InviteLinkModel::done() {
  if (!result_) return;
  // Clears only the result; role, uses and days stay as the starting point for the next invite.
  result_.reset();
  emit changed();
}

}  // namespace lk
