#pragma once

// What the sign-in tests share: the browser driver as the URL opener, and waits for
// the driver's exchanges while the event loop runs (the callback server lives on it).

#include <QUrl>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "fakes/browser_driver.h"
#include "core/utils/shell/web_services.h"
#include "core/http/http_client.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "support/test_support.h"

namespace lk::test {

inline QCoro::Task<bool> openInDriver(fakes::BrowserDriver* driver, QUrl url) {
  co_return driver->open(url.toString(QUrl::FullyEncoded).toStdString());
}

inline UrlOpener openerFor(fakes::BrowserDriver& driver) {
  return [d = &driver](QUrl url) { return openInDriver(d, std::move(url)); };
}

template <typename T>
T awaitFuture(std::future<T>& future) {
  EXPECT_TRUE(waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return future.get();
}

inline fakes::RawAnswer exchange(uint16_t port, std::string bytes) {
  auto future = fakes::sendRaw(port, std::move(bytes));
  return awaitFuture(future);
}

// The desktop's browser identity over a fake identity service at identityBase, the
// driver playing its browser.
inline std::shared_ptr<BrowserLoopbackAuthService> browserIdentityFor(const std::string& identityBase,
                                                                      fakes::BrowserDriver& driver,
                                                                      SecureStorage& storage, TimerSource& timers) {
  BrowserLoopbackAuthService::Options options;
  options.webLoginBase = QUrl(QStringLiteral("https://login.larkspen.test/signin?from=desktop"));
  options.tokenBase = QUrl(QString::fromStdString(identityBase));
  options.accountBase = options.tokenBase;
  options.openUrl = openerFor(driver);
  return std::make_shared<BrowserLoopbackAuthService>(options, storage, HttpClient::create({}, timers), timers);
}

}  // namespace lk::test
