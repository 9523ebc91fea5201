#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include "core/channels/method_channel.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// The host's end of io.larkspen/desktop_open: which installed applications open a
// kind of file and which one is the default (the desktop's MIME database through
// GIO), opening a URL with one of them, composing an e-mail (xdg-email) and the
// computer's model (DMI). Each call is answered once.
class DesktopOpenPlugin : public QObject {
  Q_OBJECT
public:
  struct Deps {
    TimerSource* timers = nullptr;
    // The sysfs root the model is read under.
    QString sysfsRoot = QStringLiteral("/sys");
    // Where xdg-email is looked for; empty: PATH.
    QStringList mailerSearchPath;
    // How long a mail composer may take to fail before it counts as started.
    qint64 mailerGraceMs = 2000;
  };

  DesktopOpenPlugin(QObject* messenger, Deps deps, QObject* parent = nullptr);
  ~DesktopOpenPlugin() override;

private:
  QCoro::Task<ChannelResult> handle(const QString& method, const QVariant& arguments);
  QCoro::Task<ChannelResult> composeEmail(QVariantMap args);
  QCoro::Task<bool> openWith(QString mime, QString url, std::optional<QString> appId);

  Deps deps_;
  std::unique_ptr<MethodChannel> channel_;
  TaskScope scope_;
};

// The MIME type as the desktop's database names it: the first non-empty piece before
// a ";", trimmed of spaces and tabs, lower-cased; empty when none is left.
QString normalisedMime(const QString& mime);
// The URL when it parses and its scheme is http, https or file (any case).
std::optional<QUrl> openableUrl(const QString& text);
// The DMI product name under `sysfsRoot`, trimmed; none when unreadable or empty.
std::optional<QString> readDeviceModel(const QString& sysfsRoot);

}  // namespace lk
