#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/members/cloud_member.h"

namespace lk {

class CloudApiClient;

// The member list of each NAS registry key, kept for the container's life (never
// dropped when no sheet shows it). A list is fetched when a sheet for its key first
// opens, again on each members event while a sheet for that key is shown, and again
// once the cloud client is replaced (at once for a shown sheet, else at its next
// opening). A forbidden, failed or thrown read gives none ("unavailable"); a refetch
// keeps showing the list there was until the new one lands.
class CloudMemberLists : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
  using ClientProvider = std::function<std::shared_ptr<CloudApiClient>()>;

  explicit CloudMemberLists(ClientProvider client, QObject* parent = nullptr);
  ~CloudMemberLists() override;

  // Rises with every change of any list.
  int revision() const { return revision_; }

  // A sheet for the key opens or closes (sheets for one key may overlap).
  Q_INVOKABLE void sheetShown(const QString& registryKey);
  Q_INVOKABLE void sheetHidden(const QString& registryKey);
  // For the sheet: "phase" ("loading", "unavailable", "empty" or "members") and
  // "members" (CloudMember::toVariant each). revision only makes a binding follow.
  Q_INVOKABLE QVariantMap stateFor(const QString& registryKey, int revision) const;

  // The list of a key: none before a read ended and after a failed one.
  std::optional<CloudMemberList> list(const QString& registryKey) const;
  bool loading(const QString& registryKey) const;

  // The members event signal rose: the shown keys are read again.
  void membersEvent();
  // The cloud client was replaced.
  void clientReplaced();

signals:
  void changed();

private:
  struct Entry {
    bool done = false;  // a read ended (with a list or none)
    bool loading = false;
    bool stale = false;  // read again at the next opening
    std::optional<CloudMemberList> list;
    int shown = 0;
    int run = 0;
    const CloudApiClient* client = nullptr;  // the client of the last read (compared only)
  };

  void refetch(const QString& registryKey);
  QCoro::Task<void> fetch(QString registryKey);
  void bump();

  ClientProvider client_;
  QMap<QString, Entry> entries_;
  int revision_ = 0;
  TaskScope scope_;
};

}  // namespace lk
