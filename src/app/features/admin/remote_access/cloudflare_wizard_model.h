#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/remote_access_config.h"

namespace lk {

class SettingsRepository;

struct CloudflareWizardDeps {
  // The active NAS's repository, asked at each call (empty or null: nothing is sent).
  std::function<std::shared_ptr<SettingsRepository>()> repository;
};

// The tunnel wizard: one Cloudflare API token lists the account's domains, the
// administrator picks one and a name, and the NAS provisions the tunnel for
// name + "." + domain. The steps only move forward; a new wizard starts at `token`.
// The API token stays in this object's memory from a successful listing to a
// successful provisioning, nowhere else.
class CloudflareWizardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString step READ stepName NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)  // empty: none
  Q_PROPERTY(QVariantList zones READ zonesForQml NOTIFY changed)
  Q_PROPERTY(QString zoneName READ zoneName NOTIFY changed)
  Q_PROPERTY(QString hostname READ hostname NOTIFY changed)

public:
  enum class Step { token, pickZone, name, done };

  static const QString kGenericError;

  explicit CloudflareWizardModel(CloudflareWizardDeps deps, QObject* parent = nullptr);
  ~CloudflareWizardModel() override;

  Step step() const { return step_; }
  QString stepName() const;
  bool busy() const { return busy_; }
  QString error() const { return error_.value_or(QString()); }
  const QList<CloudflareZone>& zones() const { return zones_; }
  QVariantList zonesForQml() const;
  QString zoneName() const { return chosen_ ? chosen_->name : QString(); }
  QString hostname() const { return hostname_; }
  bool holdsApiToken() const { return !apiToken_.isEmpty(); }

  // "Find my domains" with the token field's text; "Set it up" with the name field's.
  Q_INVOKABLE void findDomains(const QString& tokenText) { scope_.start(listZones(tokenText)); }
  Q_INVOKABLE void chooseZone(int index);
  Q_INVOKABLE void setUp(const QString& nameText) { scope_.start(provision(nameText)); }

  QCoro::Task<void> listZones(QString tokenText);
  QCoro::Task<void> provision(QString nameText);

signals:
  void changed();
  // The zones were listed: the token field is to be emptied.
  void tokenTaken();

private:
  template <typename T>
  QCoro::Task<std::optional<T>> attempt(QCoro::Task<T> call);

  CloudflareWizardDeps deps_;
  Step step_ = Step::token;
  bool busy_ = false;
  std::optional<QString> error_;
  QList<CloudflareZone> zones_;
  std::optional<CloudflareZone> chosen_;
  QString hostname_;
  QString apiToken_;
  TaskScope scope_;  // last
};

}  // namespace lk
