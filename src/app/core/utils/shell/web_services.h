#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/app_config.h"

namespace lk {

// Services a web start would have; this desktop build gives inert ones.
using BrowserSave = std::function<QCoro::Task<void>(QString fileName, QByteArray bytes)>;
using SsoWebNavigate = std::function<void(const QUrl& address)>;
using SsoWebPayloadReader = std::function<std::optional<QString>()>;

inline constexpr char kBrowserSaveUnsupported[] = "Browser save is only available on web";

// Always fails with UnsupportedOperation (kBrowserSaveUnsupported): use the native save.
BrowserSave inertBrowserSave();
// Does nothing.
SsoWebNavigate inertSsoWebNavigate();
// Always none.
SsoWebPayloadReader inertSsoWebPayloadReader();

// Opens an address in the external browser; false when the launch failed.
using UrlOpener = std::function<QCoro::Task<bool>(QUrl url)>;

// The makers' privacy and account-deletion pages (configuration).
QUrl privacyPolicyUri(const AppConfig& config);
QUrl deleteAccountPageUri(const AppConfig& config);
QCoro::Task<bool> openPrivacyPolicy(AppConfig config, UrlOpener open);
QCoro::Task<bool> openDeleteAccountPage(QUrl address, UrlOpener open);

}  // namespace lk
