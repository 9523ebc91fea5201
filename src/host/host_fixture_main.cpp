// The host's launch, incoming-file and open-with ends without the QML engine, for the
// tests that run them as real processes: the application's side of both channels is
// driven line by line from stdin, and what reaches it is printed on stdout.
//
//   handler ok|error|none   install (answering null or an error) or remove the
//                           application's larkspen/incoming handler
//   pending                 call pendingFiles           -> "pending <json>"
//   queue                   the host's queue            -> "queue <json>"
//   call <method> <json>    call io.larkspen/desktop_open -> "answer <json>"
//   quit
// Pushed openFiles calls print "openFiles <json>", launches handed over "received <json>".
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

#include "core/channels/method_channel.h"
#include "host_channels.h"
#include "launch_arguments.h"
#include "launch_channel.h"

namespace lk {
namespace {

void print(const QString& tag, const QVariant& value) {
  const QByteArray json = QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact);
  // Without the list's brackets: the value alone.
  std::printf("%s %s\n", qPrintable(tag), json.mid(1, json.size() - 2).constData());
  std::fflush(stdout);
}

class Fixture : public QObject {
public:
  explicit Fixture(QObject* messenger)
      : incoming_(QStringLiteral("larkspen/incoming"), ChannelMessenger::app, messenger),
        open_(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::app, messenger) {}

  void command(const QString& line) {
    const QString verb = line.section(u' ', 0, 0);
    const QString rest = line.section(u' ', 1);
    if (verb == QLatin1String("handler")) {
      refuse_ = rest == QLatin1String("error");
      if (rest == QLatin1String("none"))
        incoming_.setMethodCallHandler({});
      else
        incoming_.setMethodCallHandler([this](const QString& m, const QVariant& a) { return answer(m, a); });
    } else if (verb == QLatin1String("pending")) {
      scope_.start(pending());
    } else if (verb == QLatin1String("call")) {
      scope_.start(call(rest.section(u' ', 0, 0), rest.section(u' ', 1)));
    } else if (verb == QLatin1String("quit")) {
      QCoreApplication::quit();
    }
  }

private:
  QCoro::Task<ChannelResult> answer(const QString& method, const QVariant& arguments) {
    print(method, arguments.toMap().value(QStringLiteral("paths")));
    if (refuse_) co_return ChannelResult::error(QStringLiteral("busy"));
    co_return ChannelResult::success();
  }

  QCoro::Task<void> pending() {
    QString method = QStringLiteral("pendingFiles");
    const ChannelResult r = co_await scope_(incoming_.invokeMethod(std::move(method)));
    print(QStringLiteral("pending"), r.value);
  }

  QCoro::Task<void> call(QString method, QString json) {
    const QVariant args = QJsonDocument::fromJson(json.toUtf8()).toVariant();
    const ChannelResult r = co_await scope_(open_.invokeMethod(method, args));
    QVariantMap out;
    out.insert(QStringLiteral("kind"), r.isSuccess() ? "success" : r.isNotImplemented() ? "notImplemented" : "error");
    out.insert(QStringLiteral("value"), r.value);
    out.insert(QStringLiteral("code"), r.code);
    out.insert(QStringLiteral("message"), r.message);
    print(QStringLiteral("answer"), out);
  }

  MethodChannel incoming_;
  MethodChannel open_;
  bool refuse_ = false;
  TaskScope scope_;
};

}  // namespace
}  // namespace lk

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList files = lk::openedPaths(QCoreApplication::arguments().mid(1), QDir::currentPath());
  lk::LaunchChannel launch(lk::LaunchChannel::defaultFolder());
  const lk::LaunchChannel::Role role = launch.start(files);
  if (const std::optional<int> code = lk::exitCodeFor(role)) return *code;

  auto* messenger = new lk::ChannelMessenger(&app);
  lk::HostChannels channels(messenger, files, launch);
  lk::Fixture fixture(messenger);

  QObject::connect(&launch, &lk::LaunchChannel::received, &app,
                   [](const QStringList& paths) { lk::print(QStringLiteral("received"), paths); });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray buffer;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    buffer.append(chunk, n);
    qsizetype end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(buffer.left(end)).trimmed();
      buffer.remove(0, end + 1);
      if (line == QLatin1String("queue"))
        lk::print(QStringLiteral("queue"), channels.incoming.pending());
      else
        fixture.command(line);
    }
  });
  lk::print(QStringLiteral("role"), role == lk::LaunchChannel::Role::instance ? "instance" : "alone");
  return app.exec();
}
