#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class SettingsController;

struct CloudflareNamedTunnelDeps {
  // The settings controller, asked at each use (null: nothing is saved).
  std::function<SettingsController*()> settings;
};

// The named-tunnel form: the host name and tunnel token of a tunnel made in the
// Cloudflare dashboard, saved through the settings controller. The host name is read
// once, when the form is made.
class CloudflareNamedTunnelModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString initialHostname READ initialHostname CONSTANT)
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
  explicit CloudflareNamedTunnelModel(CloudflareNamedTunnelDeps deps, QObject* parent = nullptr);
  ~CloudflareNamedTunnelModel() override;

  QString initialHostname() const { return initialHostname_; }
  bool saving() const { return saving_; }

  // "Save" with the fields' texts: a blank token keeps the NAS's current one.
  Q_INVOKABLE void save(const QString& hostnameText, const QString& tokenText) {
    scope_.start(saveNow(hostnameText, tokenText));
  }
  QCoro::Task<void> saveNow(QString hostnameText, QString tokenText);

signals:
  void savingChanged();
  // Saved without an error in the settings state: the token field is to be emptied.
  void tokenSaved();

private:
  CloudflareNamedTunnelDeps deps_;
  QString initialHostname_;
  bool saving_ = false;
  TaskScope scope_;  // last
};

}  // namespace lk
