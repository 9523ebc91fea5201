#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/admin/remote_access/remote_access_impact.h"

namespace lk {

class ConnectionManager;
class NoticeQueue;
class SettingsController;
class SettingsRepository;

// What the remote-access tab reads besides the settings state, each asked at its use.
struct RemoteAccessTabDeps {
  ConnectionManager* connection = nullptr;  // outlives the model
  std::function<SettingsController*()> settings;
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  std::function<bool()> p2pClientPresent;                 // empty: none
  std::function<std::optional<QString>()> servingOrigin;  // empty: none
  std::function<NoticeQueue*()> notices;
};

// The remote-access tab's model: the impact check of a proposed change, the switches'
// calls into the settings controller, the port note (read once per creation) and the
// snackbar after direct connections went off. Owned by (and gone with) the tab.
class RemoteAccessTabModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString portNote READ portNote NOTIFY portNoteChanged)

public:
  explicit RemoteAccessTabModel(RemoteAccessTabDeps deps, QObject* parent = nullptr);
  ~RemoteAccessTabModel() override;

  QString portNote() const { return portNote_; }

  // The current configuration with `changes` (keys of RemoteAccessChanges), assessed
  // for this device's connection now.
  RemoteAccessImpact assess(const QVariantMap& changes) const;
  // Whether that change would leave this device with no way back to its NAS.
  Q_INVOKABLE bool cutsThisDeviceOff(const QVariantMap& changes) const { return assess(changes).cutsThisDeviceOff(); }

  // The switches: on at once; off only once the question (if any) was answered yes.
  Q_INVOKABLE void setCloudflareEnabled(bool enabled);
  Q_INVOKABLE void turnOnP2p();
  Q_INVOKABLE void turnOffP2p();
  Q_INVOKABLE void recheck();

  // Direct connections off; then, when the change was confirmed and P2P is off, the
  // snackbar naming what remains.
  QCoro::Task<void> turnOffP2pAndTell();

  Q_INVOKABLE static QString effectiveUrl(const QString& hostname, const QString& url) {
    return cloudflareEffectiveUrl(hostname, url);
  }
  Q_INVOKABLE static QString certExpiryText(const QDateTime& date) { return formatCertExpiry(date); }

signals:
  void portNoteChanged();

private:
  QCoro::Task<void> readPortNote();
  QCoro::Task<void> switchCloudflare(bool enabled);
  QCoro::Task<void> switchP2pOn();
  QCoro::Task<void> recheckNow();

  RemoteAccessTabDeps deps_;
  QString portNote_;
  TaskScope scope_;  // last
};

}  // namespace lk
