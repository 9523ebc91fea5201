#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/admin/sso/sso_admin_state.h"

namespace lk {

class SettingsRepository;

// What a save sends: the form's values; the secret empty keeps the NAS's own.
struct SsoConfigDraft {
  QString issuer;
  QString clientId;
  QString clientSecret;
  QString displayName;
  bool enabled = false;
  QString groupsClaimName;
  QString extraScopes;
  QList<SsoRoleMapping> mappings;
};

struct SsoAdminDeps {
  // The active NAS's settings repository, asked at each call (none: not connected).
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  // The active NAS's device id (empty: none).
  std::function<QString()> activeNasId;
};

// The single-sign-on configuration of the active NAS. Made once for the run and kept:
// it loads once (on the event-loop turn after it is made) and later visits show what it
// holds, unless the active NAS is another than the one it read (screenOpened).
class SsoAdminController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::SsoAdminState state READ state NOTIFY stateChanged)

public:
  static constexpr const char* kLoadFailed = "Could not load single sign-on settings.";
  static constexpr const char* kSaveFailed = "Could not save single sign-on settings.";
  static constexpr const char* kTestFailed = "Could not reach the identity provider.";

  explicit SsoAdminController(SsoAdminDeps deps, QObject* parent = nullptr);
  ~SsoAdminController() override;

  const SsoAdminState& state() const { return state_; }

  // Reads the configuration of the active NAS; a newer load drops this one's result.
  QCoro::Task<void> reload();
  // Whether the NAS stored it; its reply becomes the configuration.
  QCoro::Task<bool> save(SsoConfigDraft draft);
  QCoro::Task<void> testConnection(QString clientId, QString issuer);

  // The screen opens: a configuration read from another NAS than the active one is
  // dropped and read again (the screen shows its skeleton meanwhile).
  Q_INVOKABLE void screenOpened();

signals:
  void stateChanged();

private:
  void update(const SsoAdminChanges& changes);
  std::shared_ptr<SettingsRepository> repository() const;
  QString activeNasId() const;

  SsoAdminDeps deps_;
  SsoAdminState state_;
  int run_ = 0;  // the load generation
  bool firstLoadPosted_ = true;
  bool loadRunning_ = false;
  QString loadingNasId_;  // the NAS the load in flight reads
  TaskScope scope_;       // last: its coroutines end before the members go
};

}  // namespace lk
