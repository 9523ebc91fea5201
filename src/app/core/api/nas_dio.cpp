/*
 * Builds HTTP clients for a NAS by stacking interceptors on a common base. The builders take a
 * client with time-outs and certificates from nasDio, then append what they need in a fixed order,
 * the bug reporter last. The main client also chooses its base URL and puts the offline guard
 * ahead of authentication.
 */
#include "core/api/nas_dio.h"

#include "core/api/auth_interceptor.h"
#include "core/api/nas_response_hook.h"
#include "core/api/offline_guard_interceptor.h"
#include "core/http/transfer_timeout_interceptor.h"

namespace lk {

namespace {
void addAuth(const std::shared_ptr<HttpClient>& client, std::shared_ptr<TokenStore> tokens,
             std::function<void()> onAuthFailure) {
  client->addInterceptor(std::make_shared<AuthInterceptor>(client, std::move(tokens), std::move(onAuthFailure)));
}

void addBugReport(const std::shared_ptr<HttpClient>& client, std::shared_ptr<HttpInterceptor> bugReport) {
  // Without a reporter nothing is appended, so the chain holds no null entry.
  if (bugReport) client->addInterceptor(std::move(bugReport));
}
}  // namespace

namespace ApiTimeouts {
std::shared_ptr<HttpClient> nasDio(const QUrl& baseUrl, TimerSource& timers, QList<QSslCertificate> caCertificates) {
  HttpClientOptions options;
  options.baseUrl = baseUrl;
  options.connectTimeoutMs = 15000;
  options.receiveTimeoutMs = 15000;
  // Zero sets no limit on sending, so a long upload is not cut off by this option.
  options.sendTimeoutMs = 0;
  options.caCertificates = std::move(caCertificates);
  auto client = HttpClient::create(std::move(options), timers);
  client->addInterceptor(transferTimeoutInterceptor());
  return client;
}
}  // namespace ApiTimeouts

std::shared_ptr<HttpClient> buildNasDio(const QUrl& baseUrl, std::shared_ptr<TokenStore> tokenStore,
                                        std::function<void()> onAuthFailure, TimerSource& timers,
                                        std::shared_ptr<HttpInterceptor> bugReport,
                                        QList<QSslCertificate> caCertificates) {
  auto client = ApiTimeouts::nasDio(baseUrl, timers, std::move(caCertificates));
  addAuth(client, std::move(tokenStore), std::move(onAuthFailure));
  addBugReport(client, std::move(bugReport));
  return client;
}

std::shared_ptr<HttpClient> buildBareNasDio(const QUrl& baseUrl, TimerSource& timers,
                                            std::shared_ptr<HttpInterceptor> bugReport,
                                            QList<QSslCertificate> caCertificates) {
  auto client = ApiTimeouts::nasDio(baseUrl, timers, std::move(caCertificates));
  addBugReport(client, std::move(bugReport));
  return client;
}

std::shared_ptr<HttpClient> buildMainNasDio(const MainNasDioConfig& config, TimerSource& timers) {
  // The fallback also applies while offline: the client then has the local NAS as its base, and
  // only the guard below holds requests back.
  const QUrl base = config.activeUrl.isEmpty() ? config.localNasUrl : config.activeUrl;
  // The config is only read and its members are copied, so the same one can build another client.
  auto client = ApiTimeouts::nasDio(base, timers, config.caCertificates);
  // Must come before authentication, so that a refused request does not even read the access
  // token.
  client->addInterceptor(std::make_shared<OfflineGuardInterceptor>(config.isOffline));
  addAuth(client, config.tokenStore, config.onAuthFailure);
  client->addInterceptor(std::make_shared<NasResponseHook>(config.nasAnswered));
  addBugReport(client, config.bugReport);
  return client;
}

}  // namespace lk
