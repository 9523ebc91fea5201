/*
 * Works out who a folder can be shared with from two reads, the member list and the signed-in
 * user's profile. The constructor starts load(), which sends both requests, waits for both,
 * combines them through memberChoicesOf() and emits changed() once. A failure of either read ends
 * in the failed status, with no partial value.
 */
#include "features/sharing/members/member_choices.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/settings/settings_repository.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sharing");

[[noreturn]] void notConnected() {
  throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                     QString::fromLatin1(api_codes::kNotConnectedMessage));
}

// Free coroutines that hold their repository: a read left running after the owner went
// still has it.
QCoro::Task<QList<NasMember>> membersOf(std::shared_ptr<SharingRepository> sharing) {
  if (!sharing) notConnected();
  auto members = co_await sharing->members();
  co_return members;
}

QCoro::Task<UserProfile> profileOf(std::shared_ptr<SettingsRepository> settings) {
  if (!settings) notConnected();
  auto profile = co_await settings->getProfile();
  co_return profile;
}

}  // namespace

MemberChoiceList memberChoicesOf(const QList<NasMember>& members, const UserProfile& profile) {
  MemberChoiceList list;
  bool ownRowSeen = false;
  for (const NasMember& member : members) {
    if (member.uid == profile.id) {
      // The first row with the user's id decides; a repeated one is still left out of the others
      // but cannot change isAdmin.
      if (!ownRowSeen) list.isAdmin = member.role.compare(QStringLiteral("admin"), Qt::CaseInsensitive) == 0;
      ownRowSeen = true;
      continue;
    }
    list.others.append(member);
  }
  return list;
}

MemberChoices::MemberChoices(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  scope_.start(load());
}

MemberChoices::~MemberChoices() = default;

QCoro::Task<void> MemberChoices::load() {
  // The repositories are moved into the coroutines below, which keep them alive; a null one makes
  // its coroutine throw.
  std::shared_ptr<SharingRepository> sharing = deps_.sharing ? deps_.sharing() : nullptr;
  std::shared_ptr<SettingsRepository> settings = deps_.settings ? deps_.settings() : nullptr;
  // Both requests go out before either is awaited; both are awaited, so neither is
  // left behind when the other fails.
  auto membersTask = membersOf(std::move(sharing));
  auto profileTask = profileOf(std::move(settings));
  std::optional<QList<NasMember>> members;
  std::optional<UserProfile> profile;
  try {
    auto read = co_await scope_(std::move(membersTask));
    members = std::move(read);
  } catch (const OwnerGone&) {
    // OwnerGone means this object no longer exists, so the coroutine must end here without
    // touching a member.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  try {
    auto read = co_await scope_(std::move(profileTask));
    profile = std::move(read);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // With one read missing, value_ keeps its defaults: no admin and no others.
  if (members && profile) {
    value_ = memberChoicesOf(*members, *profile);
    status_ = Status::ready;
  } else {
    status_ = Status::failed;
  }
  emit changed();
}

}  // namespace lk
