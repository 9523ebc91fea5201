#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "features/settings/sso_config.h"

namespace lk {

// What SsoAdminState::copyWith may change: a field left none keeps its value, except
// `error`, which is replaced on every call (none clears it); clearTestResult clears the
// test result and its message together.
struct SsoAdminChanges {
  std::optional<SsoConfig> config;
  std::optional<bool> isLoading;
  std::optional<QString> error;
  std::optional<bool> testResult;
  std::optional<QString> testMessage;
  bool clearTestResult = false;
  std::optional<QString> nasId;
};

// The single-sign-on administration of the active NAS, as its screen shows it.
struct SsoAdminState {
  Q_GADGET
  Q_PROPERTY(QVariantMap config READ configForQml)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(QString error READ errorForQml)
  // true, false, or null: no result to show.
  Q_PROPERTY(QVariant testResult READ testResultForQml)
  Q_PROPERTY(QString testMessage READ testMessageForQml)
  Q_PROPERTY(QString nasId MEMBER nasId)

public:
  SsoConfig config;
  bool isLoading = true;  // until the first load ends
  std::optional<QString> error;
  std::optional<bool> testResult;
  std::optional<QString> testMessage;
  // The NAS the configuration was read from (empty: none read yet), so a screen
  // opened for another active NAS reads again before it shows anything.
  QString nasId;

  SsoAdminState copyWith(const SsoAdminChanges& changes) const;
  bool operator==(const SsoAdminState&) const = default;

  QVariantMap configForQml() const;
  QString errorForQml() const { return error.value_or(QString()); }
  QVariant testResultForQml() const;
  QString testMessageForQml() const { return testMessage.value_or(QString()); }
};

}  // namespace lk
