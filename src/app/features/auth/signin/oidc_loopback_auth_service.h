#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "core/utils/shell/web_services.h"

namespace lk {

enum class OIDCCompletionStatus { ok, pending, totpRequired, totpSetupRequired, error };

// What the NAS's SSO callback page posts back.
struct OIDCCompletionPayload {
  OIDCCompletionStatus status = OIDCCompletionStatus::error;
  std::optional<QString> message;
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  std::optional<QString> registryKey;
  std::optional<QString> totpToken;

  // Every listed member (role, user_id, device_id and state too) is text or absent;
  // another type throws JsonFormatError. An unknown or missing status is `error`.
  static OIDCCompletionPayload fromJson(const QJsonObject& json);
  bool operator==(const OIDCCompletionPayload&) const = default;
};

// The NAS base with its whole path replaced by /api/v1/auth/oidc/callback: on a P2P
// route the loopback path token never reaches the browser or the identity provider.
QUrl buildOIDCCallbackRedirectUri(const QUrl& nasBase);

// Single sign-on through a NAS: opens the NAS's SSO login page in the browser and
// waits on a loopback callback for the completion its callback page posts. Each
// sign-in has its own server and state; a second one does not cancel the first.
class OIDCLoopbackAuthService {
public:
  static constexpr qint64 kWaitMs = 600'000;
  static constexpr char kTimedOut[] = "SSO sign-in timed out";

  // {"install_id", "install_label"} of this installation.
  using InstallFields = std::function<QCoro::Task<QJsonObject>()>;

  // The timers must outlive the service.
  OIDCLoopbackAuthService(InstallFields installFields, UrlOpener openUrl, TimerSource& timers, qint64 waitMs = kWaitMs);
  ~OIDCLoopbackAuthService();
  OIDCLoopbackAuthService(const OIDCLoopbackAuthService&) = delete;
  OIDCLoopbackAuthService& operator=(const OIDCLoopbackAuthService&) = delete;

  // `otp`: the confirmation code an administrator handed out after a `pending` answer;
  // sent only when not empty.
  QCoro::Task<OIDCCompletionPayload> signIn(QUrl nasBase, QString otp = QString());

  // The login address for that base, port, state and install fields (query in the
  // order redirect_uri, port, state, install_id, install_label, otp; each value
  // percent-encoded by us, "+" included).
  static QUrl loginAddress(const QUrl& nasBase, quint16 port, const QString& state, const QJsonObject& installFields,
                           const QString& otp);

private:
  InstallFields installFields_;
  UrlOpener openUrl_;
  TimerSource& timers_;
  qint64 waitMs_;
  // The waits of running sign-ins, ended when the service goes.
  std::vector<std::weak_ptr<Pending<QJsonObject>>> running_;
  TaskScope scope_;
};

}  // namespace lk
