#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/settings_models.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class SettingsRepository;
class SharingRepository;

// Who a folder can be shared with: the NAS's members other than the signed-in user,
// and whether that user administers the NAS.
struct MemberChoiceList {
  bool isAdmin = false;
  QList<NasMember> others;
  bool operator==(const MemberChoiceList&) const = default;
};

// The user's own row (by the profile's id) decides admin, whatever the case of its role;
// the others keep the NAS's order.
MemberChoiceList memberChoicesOf(const QList<NasMember>& members, const UserProfile& profile);

// The member list and the profile, read together once when made; made for the
// member dialog and dropped once nothing watches it, so each opening reads afresh.
class MemberChoices : public QObject {
  Q_OBJECT

public:
  enum class Status { loading, failed, ready };

  struct Deps {
    // Asked once each; none: the read fails.
    std::function<std::shared_ptr<SharingRepository>()> sharing;
    std::function<std::shared_ptr<SettingsRepository>()> settings;
  };

  explicit MemberChoices(Deps deps, QObject* parent = nullptr);
  ~MemberChoices() override;

  Status status() const { return status_; }
  const MemberChoiceList& value() const { return value_; }

signals:
  void changed();

private:
  QCoro::Task<void> load();

  Deps deps_;
  Status status_ = Status::loading;
  MemberChoiceList value_;
  TaskScope scope_;
};

}  // namespace lk
