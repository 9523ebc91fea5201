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
  // Calls `changed` (in `context`) when the active NAS may have changed (its profile),
  // and when a new session on the active NAS is in (sign-in's re-sync after a switch):
  // only then do reads reach the new NAS.
  std::function<void(QObject* context, std::function<void()> changed)> watchActiveNas;
  std::function<void(QObject* context, std::function<void()> changed)> watchNasSession;
};

// The single-sign-on configuration of the active NAS. Made once for the run and kept:
// it loads once (on the event-loop turn after it is made) and later visits show what it
// holds, unless the active NAS is another than the one it read (screenOpened). A switch
// of the active NAS hides the configuration at once (the form goes, so nothing of one
// NAS is saved to another); an open screen reads the new NAS once its session is in.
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
  // Whether the NAS stored it; its reply becomes the configuration. Nothing is sent
  // unless the configuration shown was read from the active NAS.
  QCoro::Task<bool> save(SsoConfigDraft draft);
  QCoro::Task<void> testConnection(QString clientId, QString issuer);

  // The screen opens: a configuration read from another NAS than the active one is
  // dropped and read again (the screen shows its skeleton meanwhile).
  Q_INVOKABLE void screenOpened();
  // A screen's model lives (between the two calls, a NAS switch reads the new NAS).
  void screenAttached() { ++screens_; }
  void screenDetached() { --screens_; }

signals:
  void stateChanged();

private:
  void update(const SsoAdminChanges& changes);
  std::shared_ptr<SettingsRepository> repository() const;
  QString activeNasId() const;
  // Brings the state to the active NAS: shown again when it is the NAS read, else hidden
  // and, with `read`, read again.
  void follow(bool read);

  SsoAdminDeps deps_;
  SsoAdminState state_;
  int run_ = 0;  // the load generation
  bool firstLoadPosted_ = true;
  bool loadRunning_ = false;
  QString loadingNasId_;  // the NAS the load in flight reads
  int screens_ = 0;       // screens' models alive
  TaskScope scope_;       // last: its coroutines end before the members go
};

}  // namespace lk
