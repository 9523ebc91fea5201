/*
 * Plays the native side of a PDF method channel, so tests can run the application's calls without
 * a real renderer. An incoming call goes through handle, which records it, waits while a gate for
 * its method is unset, offers it to the scripted answer and only then falls back to byDefault. The
 * default answers keep a list of open document ids, which open and close change.
 */
#include "fakes/phone_pdf/fake_phone_pdf_native.h"

namespace lk::fakes {

FakePhonePdfNative::FakePhonePdfNative(QObject* messenger)
    : channel_(QStringLiteral("io.larkspen/phone_pdf"), ChannelMessenger::host, messenger) {
  channel_.setMethodCallHandler(
      [this](const QString& method, const QVariant& arguments) { return handle(method, arguments); });
}

int FakePhonePdfNative::count(const QString& method) const {
  int n = 0;
  for (const Call& call : calls_) n += call.method == method ? 1 : 0;
  return n;
}

std::shared_ptr<Pending<void>> FakePhonePdfNative::hold(const QString& method) {
  auto gate = Pending<void>::create();
  // A second hold on the same method replaces the gate here, but calls already waiting keep the
  // earlier one and still need it set.
  holds_[method] = gate;
  return gate;
}

QCoro::Task<ChannelResult> FakePhonePdfNative::readBlock(QVariantMap arguments) {
  co_return co_await scope_(channel_.invokeMethod(QStringLiteral("readBlock"), QVariant(std::move(arguments))));
}

// Both parameters are taken by value because the coroutine can suspend, and references from the
// channel's handler might not outlive that.
QCoro::Task<ChannelResult> FakePhonePdfNative::handle(QString method, QVariant arguments) {
  const QVariantMap map = arguments.toMap();
  // Recording comes before the wait, so a test can count a call that is still held back.
  calls_.append({method, map});
  const auto held = holds_.find(method);
  if (held != holds_.end() && !held->second->done()) {
    // The copied pointer keeps this gate alive if hold replaces the map entry meanwhile.
    const auto gate = held->second;
    co_await scope_(*gate);
  }
  if (answer) {
    const std::optional<ChannelResult> scripted = answer(method, map);
    if (scripted) co_return *scripted;
  }
  co_return byDefault(method, map);
}

ChannelResult FakePhonePdfNative::byDefault(const QString& method, const QVariantMap& arguments) {
  if (method == QLatin1String("open") || method == QLatin1String("openStream")) {
    // Only open checks the password; openStream succeeds even when one is set.
    if (method == QLatin1String("open") && password && arguments.value(QStringLiteral("password")) != *password)
      return ChannelResult::error(QStringLiteral("password-required"));
    const qint64 id = nextId_++;
    open_.append(id);
    return ChannelResult::success(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("pageCount"), pageCount}});
  }
  if (method == QLatin1String("pageSize")) {
    const int index = arguments.value(QStringLiteral("index")).toInt();
    if (pageSize) return ChannelResult::success(pageSize(index));
    return ChannelResult::success(QVariantMap{{QStringLiteral("width"), 612}, {QStringLiteral("height"), 792}});
  }
  if (method == QLatin1String("render")) {
    return ChannelResult::success(fakePdfPixels(arguments.value(QStringLiteral("index")).toInt(),
                                                arguments.value(QStringLiteral("width")).toInt(),
                                                arguments.value(QStringLiteral("height")).toInt()));
  }
  if (method == QLatin1String("close")) {
    // An id that is not open removes nothing and the call still succeeds.
    open_.removeAll(arguments.value(QStringLiteral("id")).toLongLong());
    return ChannelResult::success();
  }
  if (method == QLatin1String("streamSupported")) return ChannelResult::success(true);
  return ChannelResult::notImplemented();
}

QByteArray fakePdfPixels(int index, int width, int height) {
  QByteArray bytes;
  // Widening before multiplying keeps the product from overflowing int. A 2 by 1 bitmap takes 8
  // bytes.
  bytes.reserve(qsizetype(width) * height * 4);
  for (qsizetype i = 0; i < qsizetype(width) * height; ++i) {
    // The index wraps at 256, so pages 0 and 256 render alike.
    bytes.append(char(index & 0xff));
    bytes.append(char(0x40));
    bytes.append(char(0x80));
    bytes.append(char(0xff));
  }
  return bytes;
}

}  // namespace lk::fakes
