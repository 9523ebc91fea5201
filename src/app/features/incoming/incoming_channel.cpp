/*
 * Connects the host's incoming channel to the application's incoming files. Files come in by two
 * ways, the host's openFiles calls and the answer to one pendingFiles request, and both are
 * received by the same function with the same release callback.
 */
#include "features/incoming/incoming_channel.h"

namespace lk {

namespace {

QCoro::Task<void> sendRelease(MethodChannel* channel, QString address) {
  QVariantMap args;
  args.insert(QStringLiteral("uri"), address);
  QString method = QStringLiteral("release");
  const ChannelResult result = co_await channel->invokeMethod(std::move(method), args);
  if (result.kind == ChannelResult::Kind::error) throw IncomingChannelError(QStringLiteral("release"), result.code);
}

}  // namespace

IncomingRelease incomingReleaseFor(MethodChannel& channel) {
  // Holds a plain pointer to the channel, which must therefore outlive every copy of the callback.
  return [channel = &channel](QString address) { return sendRelease(channel, std::move(address)); };
}

IncomingChannel::IncomingChannel(MethodChannel& channel, IncomingFiles& files, IncomingAccessEnded& accessEnded)
    : channel_(channel), files_(files), accessEnded_(accessEnded), release_(incomingReleaseFor(channel)) {}

IncomingChannel::~IncomingChannel() {
  // The handler captures this object, so it must not stay behind. An object that was never
  // installed leaves the channel's handler alone.
  if (installed_) channel_.setMethodCallHandler({});
}

QCoro::Task<void> IncomingChannel::install() {
  installed_ = true;
  // Set before the request below, so that files opened while its answer is pending find a handler.
  channel_.setMethodCallHandler(
      [this](const QString& method, const QVariant& arguments) { return handle(method, arguments); });
  QString method = QStringLiteral("pendingFiles");
  const ChannelResult pending = co_await scope_(channel_.invokeMethod(std::move(method)));
  if (pending.kind == ChannelResult::Kind::error)
    throw IncomingChannelError(QStringLiteral("pendingFiles"), pending.code);
  if (pending.isSuccess()) receiveIncoming(pending.value, files_, release_);
}

QCoro::Task<ChannelResult> IncomingChannel::handle(QString method, QVariant arguments) {
  if (method == QLatin1String("openFiles")) {
    receiveIncoming(arguments, files_, release_);
    co_return ChannelResult::success();
  }
  if (method == QLatin1String("accessEnded")) {
    accessEnded_.signal();
    co_return ChannelResult::success();
  }
  co_return ChannelResult::notImplemented();
}

}  // namespace lk
