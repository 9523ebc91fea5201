/*
 * Keeps the permission rows of one folder: loads its access list together with the NAS members,
 * merges them into a row per non-admin member and hands these to QML. A matching realtime event
 * loads them again. An edit changes its row at once and is then sent; a refusal puts the old row
 * back. Two counters sort out late answers: run_ lets only the newest load write its result, and
 * rowsEpoch_ tells a pending edit that the rows were replaced meanwhile.
 */
#include "features/files/permissions/acl_editor_controller.h"

#include <QHash>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <utility>

#include "core/api/api_exception.h"
#include "core/utils/shell/notice_queue.h"

namespace lk {

namespace acl {

namespace {
const QString kAllow = QStringLiteral("allow");
const QString kDeny = QStringLiteral("deny");
const QString kInherit = QStringLiteral("inherit");

bool isGuest(const QString& role) { return role.toLower() == QLatin1String("guest"); }
}  // namespace

QString optionLabel(const QString& value) {
  if (value == kAllow) return QStringLiteral("Allow");
  if (value == kDeny) return QStringLiteral("Block");
  return QStringLiteral("Use default");
}

// "allow" is withdrawn from write while read is denied, and from manage while write is denied;
// guests get it for read only. With read "deny", write offers just "deny" and "inherit".
QStringList options(const QString& kind, const AclEntry& entry, const QString& role) {
  bool allow = true;
  if (kind == QLatin1String(kWrite)) allow = entry.read != kDeny && !isGuest(role);
  if (kind == QLatin1String(kManage)) allow = entry.write != kDeny && !isGuest(role);
  QStringList out;
  if (allow) out << kAllow;
  out << kDeny << kInherit;
  return out;
}

QString selected(const QString& kind, const AclEntry& entry, const QString& role) {
  const QString& value = kind == QLatin1String(kRead)    ? entry.read
                         : kind == QLatin1String(kWrite) ? entry.write
                                                         : entry.manage;
  // A stored value that is not on offer shows as "inherit", for example write "allow" for a guest.
  // The options always contain "inherit", and the entry itself stays unchanged.
  return options(kind, entry, role).contains(value) ? value : kInherit;
}

// Denying a level resets an "allow" on the next one: write "deny" turns manage "allow" into
// "inherit". An unknown kind returns the entry unchanged, which setPermission treats as nothing to
// do.
AclEntry withPermission(AclEntry entry, const QString& kind, const QString& value) {
  if (kind == QLatin1String(kRead)) {
    entry.read = value;
    if (value == kDeny && entry.write == kAllow) entry.write = kInherit;
  } else if (kind == QLatin1String(kWrite)) {
    entry.write = value;
    if (value == kDeny && entry.manage == kAllow) entry.manage = kInherit;
  } else if (kind == QLatin1String(kManage)) {
    entry.manage = value;
  }
  return entry;
}

QList<AclRow> rowsOf(const QList<AclEntry>& acl, const QList<NasMember>& members) {
  // A later insert replaces an earlier one, so of two entries for one user the last counts.
  // Entries whose user is not among the members get no row.
  QHash<QString, AclEntry> byUser;
  for (const AclEntry& entry : acl) byUser.insert(entry.userId, entry);
  QList<AclRow> rows;
  for (const NasMember& member : members) {
    if (member.role.toLower() == QLatin1String("admin")) continue;
    AclEntry entry;
    const auto found = byUser.constFind(member.uid);
    if (found != byUser.constEnd()) {
      entry = *found;
    } else {
      entry.userId = member.uid;
      entry.displayName = member.displayName;
    }
    rows.append(AclRow{entry, member.role});
  }
  return rows;
}

}  // namespace acl

AclEditorController::AclEditorController(QString folderId, Deps deps, QObject* parent)
    : QObject(parent), folderId_(std::move(folderId)), deps_(std::move(deps)) {
  if (deps_.events) {
    listening_ = deps_.events->listen();
    eventsConnection_ = connect(deps_.events, &RealtimeEvents::eventReceived, this,
                                [this](const QJsonObject& event) { onEvent(event); });
  }
  reload();
}

// Done before the members go: QObject drops connections only in its own destructor, which runs
// after them, so an event in between would reach a half-destroyed object.
AclEditorController::~AclEditorController() { disconnect(eventsConnection_); }

void AclEditorController::reload() { scope_.start(load()); }

void AclEditorController::onEvent(const QJsonObject& event) {
  if (event.value(QStringLiteral("type")).toString() != QLatin1String("acl:changed")) return;
  const QJsonValue folder = event.value(QStringLiteral("data")).toObject().value(QStringLiteral("folder_id"));
  if (!folder.isString() || folder.toString() != folderId_) return;
  reload();
}

QCoro::Task<void> AclEditorController::load() {
  // Taken before any wait. If a second reload starts, run_ is 2 when the first resumes with 1, and
  // the first leaves without touching rows or status.
  const int run = ++run_;
  ++loads_;
  std::shared_ptr<SharingRepository> repository = deps_.repository;
  // Both asked at once.
  QCoro::Task<QList<AclEntry>> aclTask = repository->getFolderAcl(folderId_);
  QCoro::Task<QList<NasMember>> membersTask = repository->members();
  std::exception_ptr failure;
  QList<AclEntry> acl;
  QList<NasMember> members;
  try {
    QList<AclEntry> got = co_await scope_(std::move(aclTask));
    acl = std::move(got);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  try {
    QList<NasMember> got = co_await scope_(std::move(membersTask));
    members = std::move(got);
  } catch (const std::exception&) {
    // The first failure is kept, so the access list's error decides the status when both requests
    // fail.
    if (!failure) failure = std::current_exception();
  }
  if (run != run_) co_return;
  if (failure) {
    QString next = QStringLiteral("failed");
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      if (e.code() == QLatin1String("PERMISSION_DENIED")) next = QStringLiteral("hidden");
    } catch (const std::exception&) {
    }
    status_ = next;
    rows_.clear();
  } else {
    rows_ = acl::rowsOf(acl, members);
    status_ = rows_.isEmpty() ? QStringLiteral("empty") : QStringLiteral("ready");
  }
  // Counted for failed loads too, since they clear the rows. Outdated loads have returned above
  // and do not count.
  ++rowsEpoch_;
  emit changed();
}

int AclEditorController::indexOf(const QString& userId) const {
  for (int i = 0; i < rows_.size(); ++i)
    if (rows_[i].entry.userId == userId) return i;
  return -1;
}

void AclEditorController::setPermission(const QString& userId, const QString& kind, const QString& value) {
  const int i = indexOf(userId);
  if (i < 0) return;
  const AclEntry previous = rows_[i].entry;
  const AclEntry next = acl::withPermission(previous, kind, value);
  if (next == previous) return;
  rows_[i].entry = next;
  emit changed();
  scope_.start(apply(userId, previous, next));
}

// Parameters are taken by value: the coroutine can outlive the call in setPermission, whose
// references may be gone by the time it resumes.
QCoro::Task<void> AclEditorController::apply(QString userId, AclEntry previous, AclEntry next) {
  // Read before the first wait, so it stands for the rows the edit was made in.
  const int epoch = rowsEpoch_;
  std::optional<QString> refused;
  try {
    // All three values are sent, so a level reset by withPermission goes out in the same request.
    co_await scope_(deps_.repository->upsertFolderAcl(folderId_, next.userId, next.read, next.write, next.manage));
  } catch (const ApiException& e) {
    refused = e.message();
  }
  // The answer is not used: the row keeps what it sent.
  if (!refused || epoch != rowsEpoch_) co_return;
  const int i = indexOf(userId);
  if (i < 0) co_return;
  rows_[i].entry = previous;
  emit changed();
  if (deps_.notices) deps_.notices->showText(*refused);
}

QVariantList AclEditorController::rowsForQml() const {
  QVariantList out;
  for (const AclRow& row : rows_) {
    QVariantMap map;
    map.insert(QStringLiteral("userId"), row.entry.userId);
    map.insert(QStringLiteral("displayName"), row.entry.displayName);
    map.insert(QStringLiteral("role"), row.role);
    QVariantList lines;
    const QList<std::pair<const char*, const char*>> kinds = {
        {acl::kRead, "View"}, {acl::kWrite, "Edit"}, {acl::kManage, "Manage"}};
    for (const auto& [kind, label] : kinds) {
      const QString k = QString::fromLatin1(kind);
      QVariantList options;
      // Built from the row's current values, so one edit can change the next line's choices:
      // blocking View takes "Allow" off Edit.
      for (const QString& value : acl::options(k, row.entry, row.role))
        options.append(
            QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), acl::optionLabel(value)}});
      lines.append(QVariantMap{{QStringLiteral("kind"), k},
                               {QStringLiteral("label"), QString::fromLatin1(label)},
                               {QStringLiteral("options"), options},
                               {QStringLiteral("selected"), acl::selected(k, row.entry, row.role)}});
    }
    map.insert(QStringLiteral("lines"), lines);
    out.append(map);
  }
  return out;
}

}  // namespace lk
