#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/account/account_card_notifier.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/utils/task_scope.h"
#include "features/settings/nas_removal/nas_removal_steps.h"

class QQuickItem;

namespace lk {

namespace nas_removal {
// The card's entries sorted by name in code-unit order (upper-case before lower-case
// initials); no card gives none.
QList<CardNasEntry> sortedEntries(const std::optional<AccountCard>& card);
// The sorted entries of the card the dialogs read (none without a card).
QList<CardNasEntry> cardEntries(const NasRemovalDeps& deps);
// A dialog's `changed` follows the card and the connection.
template <class Dialog>
void followCardAndConnection(const NasRemovalDeps& deps, Dialog* dialog) {
  if (AccountCardNotifier* card = deps.accountCard ? deps.accountCard() : nullptr)
    QObject::connect(card, &AccountCardNotifier::cardChanged, dialog, &Dialog::changed);
  if (ConnectionManager* connection = deps.connection) {
    QObject::connect(connection, &ConnectionManager::stateChanged, dialog, &Dialog::changed);
    QObject::connect(connection, &ConnectionManager::profileChanged, dialog, &Dialog::changed);
  }
}
}  // namespace nas_removal

// The content of "Forget a NAS": the card's entries (following the card and the
// connection), the selection, the busy flag (the modal's dismiss lock) and the error.
class ForgetNasDialog : public QObject {
  Q_OBJECT
  // [{ id, name, address, connected }]
  Q_PROPERTY(QVariantList options READ options NOTIFY changed)
  Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
  Q_PROPERTY(bool selectedConnected READ selectedConnected NOTIFY changed)
  Q_PROPERTY(bool canForget READ canForget NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
  ForgetNasDialog(std::shared_ptr<const NasRemovalDeps> deps, QQuickItem* context, QObject* parent = nullptr);
  ~ForgetNasDialog() override;

  QVariantList options() const;
  QString selectedId() const { return selected_.value_or(QString()); }
  bool selectedConnected() const;
  bool canForget() const { return !busy_ && selected_ && !selectedConnected(); }
  bool busy() const { return busy_; }
  QString errorText() const { return error_; }

  Q_INVOKABLE void select(const QString& deviceId);
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void dialogClosed();

  QCoro::Task<void> runConfirm(QString deviceId);

signals:
  void changed();
  void closeRequested();

private:
  QList<CardNasEntry> entries() const;
  void accountError();

  std::shared_ptr<const NasRemovalDeps> deps_;
  QPointer<QQuickItem> context_;
  std::optional<QString> selected_;
  bool busy_ = false;
  bool shown_ = true;
  QString error_;
  TaskScope scope_;  // last
};

}  // namespace lk
