#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/data_plane_card_entry.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/network/connection_profile.h"

namespace lk {

class LogEntry;
class NasTokenStore;
class TimerSource;

// Keeps the sign-ins of every NAS of the account fresh, also of those not opened for
// a while: one authenticated request to each NAS whose access token dates from a day
// or more ago, so that the client's authentication renews the pair where the NAS
// refuses the old token. Run by the background task; never fails.
class NasSignInKeeper {
public:
  static constexpr const char* kLogComponent = "auth";
  static constexpr const char* kProbePath = "/api/v1/me";
  // The role of the entry made from the active profile when the card lists no NAS.
  static constexpr const char* kFallbackRole = "admin";

  struct Deps {
    TimerSource* timers = nullptr;  // the current UTC time; must outlive the keeper's work
    std::shared_ptr<NasTokenStore> tokens;
    // The connection manager's probe of the active route; empty: none.
    std::function<QCoro::Task<void>()> probe;
    // The NAS entries of the account card, in card order, the cached copy preferred;
    // none without a card. May throw. Empty: no card.
    std::function<QCoro::Task<std::optional<QList<CardNasEntry>>>()> readCardNases;
    // The connection manager's profile; empty: none.
    std::function<std::optional<ConnectionProfile>()> activeProfile;
    // The data plane's session for an entry (the main client for the active NAS).
    std::function<QCoro::Task<NasPlaneResult>(CardNasEntry)> ensureSession;
    // Where log lines go; empty: the app-wide log call.
    std::function<void(const LogEntry&)> log;
  };

  explicit NasSignInKeeper(Deps deps);

  // The whole pass: the probe, then each NAS in turn. Failures are logged with the
  // error's type name only (never its message) and swallowed; a programming error
  // ends the pass, logged at "error", and is raised.
  QCoro::Task<void> keepAllFresh();

  // The NAS devices to keep: the card's entries, else one entry made from the active
  // profile, else none.
  QCoro::Task<QList<CardNasEntry>> entries();

  // Renews one NAS when its stored sign-in is stale; a NAS without a stored access
  // token is left alone.
  QCoro::Task<void> renewIfStale(CardNasEntry entry);

private:
  std::shared_ptr<const Deps> deps_;
};

}  // namespace lk
