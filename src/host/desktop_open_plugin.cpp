/*
 * Answers the application's calls about opening things on the desktop. Each call enters handle(),
 * which checks the untyped arguments, asks the GIO helpers or starts xdg-email, and returns a
 * ChannelResult. MIME texts pass through normalisedMime and gio::contentTypes before an
 * application is looked up, so capitals and parameters make no difference. Launches and mail
 * composing settle later in callbacks: a Pending value carries the outcome back to the coroutine
 * that waits for it under scope_. Unusable arguments lead to an ordinary negative answer, such as
 * false or an empty list.
 */
#include "desktop_open_plugin.h"

#include <QFile>
#include <QStandardPaths>

#include "core/utils/pending.h"
#include "gio_apps.h"

namespace lk {

namespace {

constexpr qint64 kMaxModelBytes = 256;

// A value that is missing or not a text counts as missing.
std::optional<QString> textArg(const QVariantMap& args, const char* key) {
  // An absent key yields an invalid QVariant, whose type is not QString, so the one test below
  // covers both cases. An empty text still counts as present.
  const QVariant value = args.value(QString::fromLatin1(key));
  // The type is compared before toString(), which would turn a number such as 3 into the text "3".
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// Null or a list in place of the map becomes an empty map, so each look-up then takes its
// missing-argument path.
QVariantMap argMap(const QVariant& arguments) {
  return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap{};
}

// Without a mime the list is empty, and the GIO look-ups over an empty list find no application.
QStringList typesOf(const QVariantMap& args) {
  const std::optional<QString> mime = textArg(args, "mime");
  return mime ? gio::contentTypes(normalisedMime(*mime)) : QStringList{};
}

ChannelResult noMailComposer() {
  return ChannelResult::error(QStringLiteral("not_available"), QStringLiteral("No mail composer"));
}

// The recipient goes last because xdg-email takes addresses as plain arguments after its options.
QStringList mailerArguments(const QString& to, const QString& subject, const QString& body, const QString& attachment) {
  return {QStringLiteral("--utf8"),
          QStringLiteral("--subject"),
          subject,
          QStringLiteral("--body"),
          body,
          QStringLiteral("--attach"),
          attachment,
          to};
}

QVariant textOrNull(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

}  // namespace

QString normalisedMime(const QString& mime) {
  // ";Video/MP4 ; x=y" splits into "", "Video/MP4 " and " x=y": the empty piece is skipped and the
  // second gives "video/mp4". A piece of blanks alone is not empty, so it ends the search with an
  // empty result.
  for (const QString& piece : mime.split(u';')) {
    if (piece.isEmpty()) continue;
    qsizetype begin = 0;
    qsizetype end = piece.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(piece[begin])) ++begin;
    while (end > begin && blank(piece[end - 1])) --end;
    return piece.mid(begin, end - begin).toLower();
  }
  return {};
}

std::optional<QUrl> openableUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  // A relative text can parse as a valid URL, so the scheme is tested as well.
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file"))
    return std::nullopt;
  return url;
}

std::optional<QString> readDeviceModel(const QString& sysfsRoot) {
  QFile file(sysfsRoot + QStringLiteral("/class/dmi/id/product_name"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Sysfs ends the value with a newline, which trimmed() removes; a value of blanks alone then
  // counts as no model.
  const QString model = QString::fromUtf8(file.read(kMaxModelBytes)).trimmed();
  if (model.isEmpty()) return std::nullopt;
  return model;
}

DesktopOpenPlugin::DesktopOpenPlugin(QObject* messenger, Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  channel_ =
      std::make_unique<MethodChannel>(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, messenger);
  channel_->setMethodCallHandler(
      [this](const QString& method, const QVariant& arguments) { return handle(method, arguments); });
}

// Members go in reverse order of declaration: scope_ first, then channel_, whose handler holds
// this, then deps_.
DesktopOpenPlugin::~DesktopOpenPlugin() = default;

// The parameters are references, and no branch reads them after its co_await. Keep it so: the
// caller's objects may be gone when the coroutine resumes.
QCoro::Task<ChannelResult> DesktopOpenPlugin::handle(const QString& method, const QVariant& arguments) {
  const QVariantMap args = argMap(arguments);
  if (method == QLatin1String("composeEmail")) {
    const ChannelResult sent = co_await scope_(composeEmail(args));
    co_return sent;
  }
  if (method == QLatin1String("deviceModel"))
    co_return ChannelResult::success(textOrNull(readDeviceModel(deps_.sysfsRoot)));
  if (method == QLatin1String("defaultApp") || method == QLatin1String("defaultAppId")) {
    const std::optional<gio::App> app = gio::defaultApp(typesOf(args));
    // Having no default is a success with a null value, not an error.
    if (!app) co_return ChannelResult::success();
    co_return ChannelResult::success(method == QLatin1String("defaultApp") ? app->name : app->id);
  }
  if (method == QLatin1String("openWithDefault") || method == QLatin1String("openWith")) {
    const std::optional<QString> mime = textArg(args, "mime");
    const std::optional<QString> url = textArg(args, "url");
    std::optional<QString> appId;
    if (method == QLatin1String("openWith")) {
      appId = textArg(args, "appId");
      // This must answer here: openWith() takes an absent id to mean the default application, so
      // the call would otherwise open something nobody chose.
      if (!appId) co_return ChannelResult::success(false);
    }
    if (!mime || !url) co_return ChannelResult::success(false);
    const bool opened = co_await scope_(openWith(*mime, *url, appId));
    co_return ChannelResult::success(opened);
  }
  if (method == QLatin1String("listApps")) {
    QVariantList out;
    if (!textArg(args, "mime")) co_return ChannelResult::success(out);
    const QStringList types = typesOf(args);
    const std::optional<gio::App> fallback = gio::defaultApp(types);
    // Repeats from candidateApps are passed on, so an application can appear twice when the MIME
    // type yields two content types.
    for (const gio::App& app : gio::candidateApps(types)) {
      QVariantMap entry;
      entry.insert(QStringLiteral("id"), app.id);
      entry.insert(QStringLiteral("name"), app.name);
      entry.insert(QStringLiteral("isDefault"), fallback && gio::sameApp(app, *fallback));
      out << entry;
    }
    co_return ChannelResult::success(out);
  }
  if (method == QLatin1String("defaultAppRefusesWebLinks")) {
    // A default that takes local files only starts fine but cannot open a web link.
    const std::optional<gio::App> app = gio::defaultApp(typesOf(args));
    // Without a default the answer is false, the same as for a default that takes URLs.
    co_return ChannelResult::success(app && !app->takesUris);
  }
  co_return ChannelResult::notImplemented();
}

// The parameters are taken by value so that the coroutine owns them across its suspension.
QCoro::Task<bool> DesktopOpenPlugin::openWith(QString mime, QString url, std::optional<QString> appId) {
  const std::optional<QUrl> checked = openableUrl(url);
  if (!checked) co_return false;
  const QStringList types = gio::contentTypes(normalisedMime(mime));
  std::optional<gio::App> app;
  if (appId) {
    // Only applications that declare the type count, whatever else is installed.
    for (const gio::App& candidate : gio::candidateApps(types)) {
      if (candidate.id == *appId) {
        app = candidate;
        break;
      }
    }
  } else {
    app = gio::defaultApp(types);
  }
  if (!app) co_return false;
  auto outcome = Pending<bool>::create();
  // The callback captures outcome by value, so it does not depend on this coroutine's frame.
  gio::launch(*app, url, [outcome](bool ok) { outcome->set(ok); });
  const bool ok = co_await scope_(outcome->wait());
  co_return ok;
}

QCoro::Task<ChannelResult> DesktopOpenPlugin::composeEmail(QVariantMap args) {
  const std::optional<QString> to = textArg(args, "to");
  const std::optional<QString> subject = textArg(args, "subject");
  const std::optional<QString> body = textArg(args, "body");
  const std::optional<QString> attachment = textArg(args, "attachmentPath");
  // All four must be present, though each may be an empty text.
  if (!to || !subject || !body || !attachment) co_return noMailComposer();
  const QString program = deps_.mailerSearchPath.isEmpty()
                              ? QStandardPaths::findExecutable(QStringLiteral("xdg-email"))
                              : QStandardPaths::findExecutable(QStringLiteral("xdg-email"), deps_.mailerSearchPath);
  if (program.isEmpty()) co_return noMailComposer();

  // An argument list, never a shell line: the texts reach the composer as they are.
  // The process lives on its own once answered; it deletes itself when it ends.
  auto* process = new QProcess();
  process->setProgram(program);
  process->setArguments(mailerArguments(*to, *subject, *body, *attachment));
  // The composer meets the end of its input at once instead of waiting on a pipe.
  process->setStandardInputFile(QProcess::nullDevice());
  auto outcome = Pending<bool>::create();
  QObject::connect(process, &QProcess::errorOccurred, process, [process, outcome](QProcess::ProcessError error) {
    // Only a failed start is settled here, because QProcess emits no finished signal for it. After
    // a crash finished still follows, and that handler sets the outcome and deletes the process.
    if (error == QProcess::FailedToStart) {
      outcome->set(false);
      process->deleteLater();
    }
  });
  QObject::connect(process, &QProcess::finished, process, [process, outcome](int code, QProcess::ExitStatus status) {
    outcome->set(status == QProcess::NormalExit && code == 0);
    process->deleteLater();
  });
  // With 2000 ms, a composer that exits with code 1 after 300 ms gives the error, while one still
  // running at 2000 ms counts as started.
  const TimerSource::TimerId grace = deps_.timers->schedule(deps_.mailerGraceMs, [outcome] { outcome->set(true); });
  // Started only after the handlers and the timer are in place, so that no early outcome is
  // missed.
  process->start();
  const bool started = co_await scope_(outcome->wait());
  deps_.timers->cancel(grace);
  co_return started ? ChannelResult::success() : noMailComposer();
}

}  // namespace lk
