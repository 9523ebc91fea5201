#include "incoming_files.h"

namespace lk {

QVariantList toChannelList(const QStringList& texts) {
  QVariantList out;
  out.reserve(texts.size());
  for (const QString& text : texts) out << text;
  return out;
}

IncomingFiles::IncomingFiles(QObject* messenger, QObject* parent) : QObject(parent), messenger_(messenger) {}

void IncomingFiles::attach() {
  if (channel_) return;
  channel_ = std::make_unique<MethodChannel>(QStringLiteral("larkspen/incoming"), ChannelMessenger::host, messenger_);
  channel_->setMethodCallHandler(
      [this](const QString& method, const QVariant& arguments) { return handle(method, arguments); });
}

void IncomingFiles::add(const QStringList& paths) {
  if (paths.isEmpty()) return;
  if (!channel_) {
    pending_ << paths;
    return;
  }
  // The queue is emptied before the push, so the batch holds everything once.
  QStringList batch = pending_ + paths;
  pending_.clear();
  scope_.start(push(std::move(batch)));
}

QCoro::Task<void> IncomingFiles::push(QStringList batch) {
  QVariantMap args;
  args.insert(QStringLiteral("paths"), toChannelList(batch));
  QString method = QStringLiteral("openFiles");
  const ChannelResult r = co_await scope_(channel_->invokeMethod(std::move(method), args));
  // Behind whatever was queued while the push was under way.
  if (r.kind == ChannelResult::Kind::error || r.isNotImplemented()) pending_ << batch;
}

QCoro::Task<ChannelResult> IncomingFiles::handle(const QString& method, const QVariant&) {
  if (method == QLatin1String("pendingFiles")) {
    // Answer and empty in one step: nothing can arrive in between.
    const QVariantList out = toChannelList(pending_);
    pending_.clear();
    co_return ChannelResult::success(out);
  }
  // release and everything else.
  co_return ChannelResult::notImplemented();
}

}  // namespace lk
