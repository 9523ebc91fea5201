#include "incoming_files.h"

namespace lk {

IncomingFiles::IncomingFiles(QObject* messenger, QObject* parent) : QObject(parent), messenger_(messenger) {}

void IncomingFiles::attach() {
  if (channel_) return;
  channel_ = std::make_unique<MethodChannel>(QStringLiteral("larkspen/incoming"), ChannelMessenger::host, messenger_);
  channel_->setMethodCallHandler(
      [this](const QString& method, const QVariant& arguments) { return handle(method, arguments); });
}

void IncomingFiles::add(const QStringList& paths) {
  pending_ << paths;
  if (channel_ && !pending_.isEmpty()) scope_.start(push());
}

QCoro::Task<void> IncomingFiles::push() {
  const QStringList batch = pending_;
  pending_.clear();
  QVariantMap args;
  args.insert(QString::fromLatin1("paths"), batch);
  const ChannelResult r = co_await scope_(channel_->invokeMethod(QString::fromLatin1("openFiles"), args));
  if (!r.isSuccess()) pending_ = batch + pending_;
}

QCoro::Task<ChannelResult> IncomingFiles::handle(const QString& method, const QVariant&) {
  if (method == QLatin1String("pendingFiles")) {
    const QStringList out = pending_;
    pending_.clear();
    co_return ChannelResult::success(out);
  }
  co_return ChannelResult::notImplemented();
}

}  // namespace lk
