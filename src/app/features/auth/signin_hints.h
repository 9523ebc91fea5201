#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"

namespace lk {

class HttpClient;
class TimerSource;

// A step the web app finishes for a NAS's own web page.
enum class HandoffStep { e2eeRecovery, deleteAccount };
// The `next` query value: "e2ee-recovery", "delete-account".
QString handoffStepText(HandoffStep step);
std::optional<HandoffStep> handoffStepFromText(const QString& text);

// One pending hand-off step, handed out once.
class HandoffStepHint {
public:
  explicit HandoffStepHint(std::optional<HandoffStep> initial = std::nullopt) : step_(initial) {}
  std::optional<HandoffStep> take() { return std::exchange(step_, std::nullopt); }

private:
  std::optional<HandoffStep> step_;
};

// The NAS host a hand-off named, handed out once.
class NasHint {
public:
  explicit NasHint(std::optional<QString> initial = std::nullopt) : host_(std::move(initial)) {}
  const std::optional<QString>& state() const { return host_; }
  std::optional<QString> take() { return std::exchange(host_, std::nullopt); }

private:
  std::optional<QString> host_;
};

// Whether the profile is the NAS a host hint names: its tunnel's host, its custom
// domain's host, or one of its LAN addresses, compared in lower case. An empty hint
// names nothing.
bool profileMatchesHost(const ConnectionProfile& profile, const QString& hint);

// The NAS host to hand over to the web app: the serving origin's host, unless it is
// one of the web app's own hosts; none without a serving origin (the desktop).
std::optional<QString> nasHandoffHost(const std::optional<QUrl>& servingOrigin, const QStringList& ownHosts);

// Addresses on the web app: `nas` set to the NAS host, and `next` to the step.
QUrl signInHandoffUrl(const QString& webAppHost, const QString& nasHost);
QUrl phoneStepHandoffUrl(const QString& webAppHost, const QString& nasHost, HandoffStep step);

// GET /api/v1/device/claim-info on origin within 5 s: true only for a 200 whose
// object says "status": "unclaimed". Never throws. Without a client one is made on
// timers and closed afterwards.
QCoro::Task<bool> fetchNasOriginUnclaimed(QUrl origin, std::shared_ptr<HttpClient> client, TimerSource& timers);

// Whether the NAS serving this page is unclaimed: false at once, without a request,
// unless there is both a serving origin and a hand-off host.
QCoro::Task<bool> nasOriginUnclaimed(std::optional<QUrl> servingOrigin, std::optional<QString> handoffHost,
                                     std::shared_ptr<HttpClient> client, TimerSource& timers);

// No human check is ever asked for in this build.
inline bool humanCheckRequired() { return false; }

// What a screen that sends phone codes keeps: whether a check is required and the
// one-time token a finished check produced.
class HumanCheckGate {
public:
  explicit HumanCheckGate(bool required = humanCheckRequired()) : required_(required) {}
  bool required() const { return required_; }
  // The check finished with this token.
  void complete(QString token) { token_ = std::move(token); }
  // The pending token, cleared.
  std::optional<QString> consume() { return std::exchange(token_, std::nullopt); }

private:
  bool required_;
  std::optional<QString> token_;
};

// The texts of the hand-off to the web app for a phone step.
struct PhoneStepHandoffTexts {
  QString message;
  QString buttonLabel;
  // Only for a page served over http.
  std::optional<QString> remoteNote;
};
PhoneStepHandoffTexts phoneStepHandoffTexts(const QString& webAppHost, HandoffStep step, bool servedOverHttp);

}  // namespace lk
