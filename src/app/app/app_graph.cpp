#include "app/app_graph.h"

#include <QPointer>

#include "core/channels/method_channel.h"
#include "core/storage/libsecret_storage.h"
#include "core/storage/memory_secure_storage.h"
#include "core/storage/refusal_remembering_storage.h"

namespace lk {

AppGraph::AppGraph(Overrides overrides, QObject* parent)
    : QObject(parent),
      config_(overrides.config ? *overrides.config : AppConfig::fromEnvironment()),
      timers_(overrides.timers ? overrides.timers : std::make_shared<QtTimerSource>()),
      messenger_(overrides.messenger ? overrides.messenger : ChannelMessenger::instance()),
      secureStorageBackend_(std::move(overrides.secureStorage)) {}

AppGraph::AppGraph(QObject* parent) : AppGraph(Overrides{}, parent) {}

AppGraph::~AppGraph() = default;

std::shared_ptr<SecureStorage> AppGraph::secureStorage() {
  if (!secureStorage_) {
    auto backend = secureStorageBackend_;
    // A test run never touches the user's keyring unless a test injects one.
    if (!backend) backend = isTestRun() ? std::shared_ptr<SecureStorage>(std::make_shared<MemorySecureStorage>())
                                        : std::shared_ptr<SecureStorage>(std::make_shared<LibsecretStorage>());
    secureStorage_ = std::make_shared<RefusalRememberingStorage>(std::move(backend));
  }
  return secureStorage_;
}

MethodChannel& AppGraph::incomingChannel() {
  if (!incoming_)
    incoming_ = std::make_unique<MethodChannel>(QStringLiteral("larkspen/incoming"), ChannelMessenger::app, messenger_);
  return *incoming_;
}

MethodChannel& AppGraph::desktopOpenChannel() {
  if (!desktopOpen_)
    desktopOpen_ =
        std::make_unique<MethodChannel>(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::app, messenger_);
  return *desktopOpen_;
}

QCoro::Task<void> AppGraph::start() {
  if (started_) co_return;
  started_ = true;
  QPointer<AppGraph> self = this;
  incomingChannel().setMethodCallHandler(
      [this](const QString& method, const QVariant& args) { return handleIncoming(method, args); });
  const ChannelResult pending = co_await incomingChannel().invokeMethod(QStringLiteral("pendingFiles"));
  if (!self) co_return;
  if (pending.isSuccess()) acceptFiles(pending.value);
}

QCoro::Task<ChannelResult> AppGraph::handleIncoming(const QString& method, const QVariant& arguments) {
  if (method == QLatin1String("openFiles")) {
    acceptFiles(arguments.toMap().value(QStringLiteral("paths")));
    co_return ChannelResult::success();
  }
  if (method == QLatin1String("accessEnded")) co_return ChannelResult::success();
  co_return ChannelResult::notImplemented();
}

void AppGraph::acceptFiles(const QVariant& paths) {
  QStringList accepted;
  for (const QVariant& p : paths.toList()) {
    const QString path = p.toString();
    if (!path.isEmpty()) accepted << path;
  }
  if (accepted.isEmpty()) return;
  incomingFiles_ << accepted;
  emit filesOpened(accepted);
}

}  // namespace lk
