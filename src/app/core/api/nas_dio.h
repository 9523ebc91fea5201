#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <memory>

#include "core/http/http_client.h"
#include "core/utils/timer_source.h"

namespace lk {

class TokenStore;

// The NAS clients. Every one starts from nasDio's settings (connect and receive 15 s,
// no send limit, the transfer time-out interceptor first). bugReport is the
// installed reporter's interceptor, appended last; null when the reporter was not
// installed before the client was built.
namespace ApiTimeouts {
std::shared_ptr<HttpClient> nasDio(const QUrl& baseUrl, TimerSource& timers,
                                   QList<QSslCertificate> caCertificates = {});
}

// A client per NAS: transfer time-out, authentication over tokens, bug report.
std::shared_ptr<HttpClient> buildNasDio(const QUrl& baseUrl, std::shared_ptr<TokenStore> tokenStore,
                                        std::function<void()> onAuthFailure, TimerSource& timers,
                                        std::shared_ptr<HttpInterceptor> bugReport = nullptr,
                                        QList<QSslCertificate> caCertificates = {});

// Without credentials, for sign-in calls: transfer time-out and bug report.
std::shared_ptr<HttpClient> buildBareNasDio(const QUrl& baseUrl, TimerSource& timers,
                                            std::shared_ptr<HttpInterceptor> bugReport = nullptr,
                                            QList<QSslCertificate> caCertificates = {});

// What the main client of the active NAS is built from; the composition root
// rebuilds it whenever the active URL, the local NAS URL or the token store changes.
struct MainNasDioConfig {
  // The active URL; when empty, the NAS on this computer is used.
  QUrl activeUrl;
  QUrl localNasUrl;
  // Read at each request: the active URL is empty now and a connection profile exists.
  std::function<bool()> isOffline;
  std::shared_ptr<TokenStore> tokenStore;
  // Signs the user out.
  std::function<void()> onAuthFailure;
  // The connection manager's nasAnswered, when it exists.
  std::function<void(const QUrl&)> nasAnswered;
  std::shared_ptr<HttpInterceptor> bugReport;
  QList<QSslCertificate> caCertificates;
};

// Chain: transfer time-out, offline guard, authentication, response hook, bug report.
std::shared_ptr<HttpClient> buildMainNasDio(const MainNasDioConfig& config, TimerSource& timers);

}  // namespace lk
