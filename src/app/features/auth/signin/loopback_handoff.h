#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/timer_source.h"
#include "core/utils/shell/web_services.h"

namespace lk {

// One browser round trip through a loopback callback: what the browser and the SSO
// sign-in share.
struct LoopbackHandoff {
  // scheme://host[:port] of the page that posts the result.
  QString allowedOrigin;
  // The address to open in the browser, given the callback's port and the state.
  std::function<QUrl(quint16 port, const QString& state)> address;
  // Whether a posted object whose `state` matched is a result (the rest get 403).
  std::function<bool(const QJsonObject& payload)> isResult;
  // The text of the time-out.
  QString timeoutText;
  qint64 waitMs = 600'000;
};

// How a browser writes the origin of a page: scheme://host, and :port unless it is the
// scheme's default. The CORS answers name it exactly so.
QString webOriginOf(const QUrl& url);

// Whether a posted object's `state` is text equal to ours (compared in constant time).
bool postedStateMatches(const QJsonObject& payload, const QByteArray& state);

// Binds a callback server on 127.0.0.1 (a port the system picks) with a fresh state
// (32 secure random bytes, URL-safe base64 without "="), opens the address, and waits
// for the first accepted post, at most waitMs on the timers. `done` settles the wait:
// others may fail it (a newer hand-off, an owner that goes). On every way out the
// server is closed and its connections dropped before the result or the failure
// passes on. A failed launch: SignInError("Could not open the browser for sign-in");
// no result in time: SignInTimeout(timeoutText).
QCoro::Task<QJsonObject> runLoopbackHandoff(LoopbackHandoff handoff, std::shared_ptr<Pending<QJsonObject>> done,
                                            UrlOpener open, TimerSource& timers);

}  // namespace lk
