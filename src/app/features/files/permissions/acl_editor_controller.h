#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/api/realtime_events.h"
#include "core/utils/task_scope.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

class NoticeQueue;

// A member of the editor: the entry shown and the member's role as the NAS gave it.
struct AclRow {
  AclEntry entry;
  QString role;
  bool operator==(const AclRow&) const = default;
};

namespace acl {

inline constexpr char kRead[] = "read";
inline constexpr char kWrite[] = "write";
inline constexpr char kManage[] = "manage";

// "allow" → "Allow", "deny" → "Block", "inherit" → "Use default".
QString optionLabel(const QString& value);
// The values a line offers, in the order allow, deny, inherit: a guest, and a line
// whose previous permission is "deny", lose "allow" (view always offers all three).
QStringList options(const QString& kind, const AclEntry& entry, const QString& role);
// The entry's value when offered, else "inherit".
QString selected(const QString& kind, const AclEntry& entry, const QString& role);
// The entry after one change: denying view drops an allowed edit to inherit,
// denying edit drops an allowed manage.
AclEntry withPermission(AclEntry entry, const QString& kind, const QString& value);
// The rows of a folder: members in the NAS's order, administrators left out, a member
// without an entry inheriting everything.
QList<AclRow> rowsOf(const QList<AclEntry>& acl, const QList<NasMember>& members);

}  // namespace acl

// The "Permissions" section of a folder: loads the members and their entries, writes
// every change at once (showing it before the NAS answers and taking it back when
// the NAS refuses), and reloads when the NAS says the folder's permissions changed.
class AclEditorController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString folderId READ folderId CONSTANT)
  // "loading", "failed" (could not load), "hidden" (no right to see them), "empty"
  // (no other members) or "ready".
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rowsForQml NOTIFY changed)

public:
  struct Deps {
    std::shared_ptr<SharingRepository> repository;
    RealtimeEvents* events = nullptr;  // none: no live reload
    NoticeQueue* notices = nullptr;
  };

  AclEditorController(QString folderId, Deps deps, QObject* parent = nullptr);
  ~AclEditorController() override;

  const QString& folderId() const { return folderId_; }
  const QString& status() const { return status_; }
  const QList<AclRow>& rows() const { return rows_; }
  QVariantList rowsForQml() const;
  // Loads started so far (the first with the editor).
  int loads() const { return loads_; }

  Q_INVOKABLE void reload();
  // kind "read", "write" or "manage".
  Q_INVOKABLE void setPermission(const QString& userId, const QString& kind, const QString& value);

  // One event of the NAS's stream.
  void onEvent(const QJsonObject& event);

signals:
  void changed();

private:
  QCoro::Task<void> load();
  QCoro::Task<void> apply(QString userId, AclEntry previous, AclEntry next);
  int indexOf(const QString& userId) const;

  QString folderId_;
  Deps deps_;
  QString status_ = QStringLiteral("loading");
  QList<AclRow> rows_;
  int run_ = 0;
  int loads_ = 0;
  int rowsEpoch_ = 0;  // a new load's rows replace every optimistic copy
  std::unique_ptr<RealtimeEvents::Listening> listening_;
  QMetaObject::Connection eventsConnection_;
  TaskScope scope_;
};

}  // namespace lk
