#pragma once

#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/channels/method_channel.h"
#include "core/utils/task_scope.h"
#include "features/incoming/incoming_files.h"

namespace lk {

// A call on the incoming channel that the host answered with an error.
class IncomingChannelError : public std::runtime_error {
public:
  IncomingChannelError(const QString& method, const QString& code)
      : std::runtime_error((method + QStringLiteral(" failed: ") + code).toStdString()) {}
};

// Sends release {"uri": address} on the channel; a host without it is ignored, any
// other error is thrown.
IncomingRelease incomingReleaseFor(MethodChannel& channel);

// The application's end of larkspen/incoming while it is installed: openFiles is
// received as a batch, accessEnded bumps the counter, anything else is not
// implemented. Destroying it removes the handler (the host keeps new files queued).
class IncomingChannel {
public:
  IncomingChannel(MethodChannel& channel, IncomingFiles& files, IncomingAccessEnded& accessEnded);
  ~IncomingChannel();
  IncomingChannel(const IncomingChannel&) = delete;
  IncomingChannel& operator=(const IncomingChannel&) = delete;

  // Sets the handler, then asks the host once for the files queued so far. A host
  // without pendingFiles is ignored; its other errors are thrown.
  QCoro::Task<void> install();

private:
  QCoro::Task<ChannelResult> handle(QString method, QVariant arguments);

  MethodChannel& channel_;
  IncomingFiles& files_;
  IncomingAccessEnded& accessEnded_;
  IncomingRelease release_;
  bool installed_ = false;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
