#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "core/utils/task_scope.h"
#include "features/settings/settings_follower.h"
#include "features/settings/settings_models.h"

namespace lk {

// The "Notifications" card of the settings screen: the master pair and one row per
// event type, as the settings state holds them; switches ask the settings controller,
// which shows the change at once and puts it back when the NAS refuses it. Owned by
// (and gone with) the card.
class NotificationPrefsCardModel : public QObject {
  Q_OBJECT
  // {emailEnabled, pushEnabled}
  Q_PROPERTY(QVariantMap master READ master NOTIFY changed)
  // [{eventType, label, emailEnabled, pushEnabled}] in the card's order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
  explicit NotificationPrefsCardModel(SettingsAccess settings, QObject* parent = nullptr);
  ~NotificationPrefsCardModel() override;

  QVariantMap master() const;
  QVariantList rows() const;

  // channel: "email" or "push"; only that flag is sent.
  Q_INVOKABLE void setMaster(const QString& channel, bool enabled);
  Q_INVOKABLE void setEvent(const QString& eventType, const QString& channel, bool enabled);

  // The label of an event type: the table's, else the type itself.
  static QString labelOf(const QString& eventType);
  // A row's pair: the state's entry, else the table's default, else both on.
  static NotificationPrefs pairOf(const NotificationPrefRows& state, const QString& eventType);
  // The card's rows over the state's pairs.
  static QVariantList rowsOf(const NotificationPrefRows& state);

signals:
  void changed();

private:
  SettingsAccess settings_;
  TaskScope scope_;  // last
};

}  // namespace lk
