#pragma once

// The host's side of the desktop "open with" channel for page tests.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/channels/method_channel.h"

namespace lk::test {

// The host's "open with" plug-in: a usual application (named app) for everything,
// which opens it; every method asked is recorded in methods.
inline QCoro::Task<ChannelResult> openEverything(QStringList* methods, QString app, QString method) {
  methods->append(method);
  if (method == QLatin1String("defaultApp")) co_return ChannelResult::success(app);
  if (method == QLatin1String("defaultAppId")) co_return ChannelResult::success(QStringLiteral("usual.desktop"));
  if (method == QLatin1String("defaultAppRefusesWebLinks")) co_return ChannelResult::success(false);
  co_return ChannelResult::success(true);
}

}  // namespace lk::test
