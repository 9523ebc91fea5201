#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// An installed application offered for a MIME type.
struct DesktopApp {
  // Never empty: the application's identifier (a desktop-file id here).
  QString id;
  // Never empty: its display name.
  QString name;
  bool isDefault = false;
  bool operator==(const DesktopApp&) const = default;
};

// The host answered a desktop-open call with a value of the wrong type. A runtime
// error, not a programming one: readers that absorb failures absorb it too.
class DesktopOpenReplyError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The host's "open with" plug-in. Host errors and a missing handler read as the
// neutral answer (false, none, empty); other failures (DesktopOpenReplyError, the
// channel going away) propagate. composeEmail lets every failure through.
class DesktopOpenApi {
public:
  virtual ~DesktopOpenApi() = default;

  // byLink: the URL to open is a web link (not a local file). Default apps first,
  // each id once.
  virtual QCoro::Task<QList<DesktopApp>> listApps(QString mime, bool byLink) = 0;
  virtual QCoro::Task<bool> openWith(QString appId, QString mime, QString url) = 0;
  virtual QCoro::Task<bool> openWithDefault(QString mime, QString url) = 0;
  // The display name of the type's default application.
  virtual QCoro::Task<std::optional<QString>> defaultApp(QString mime) = 0;
  virtual QCoro::Task<std::optional<QString>> defaultAppId(QString mime) = 0;
  virtual QCoro::Task<bool> defaultAppRefusesWebLinks(QString mime) = 0;
  virtual QCoro::Task<std::optional<QString>> deviceModel() = 0;
  // Throws DesktopOpenHostError for a host error or a missing handler.
  virtual QCoro::Task<void> composeEmail(QVariantMap arguments) = 0;
};

// A host error (or, with an empty code, no handler) that composeEmail passes on.
class DesktopOpenHostError : public std::runtime_error {
public:
  DesktopOpenHostError(QString code, const QString& message, bool notImplemented)
      : std::runtime_error(message.toStdString()), code_(std::move(code)), notImplemented_(notImplemented) {}
  // The host's error code ("not_available" when no mail composer is there).
  const QString& code() const { return code_; }
  // No handler for the channel or the method.
  bool notImplemented() const { return notImplemented_; }

private:
  QString code_;
  bool notImplemented_;
};

}  // namespace lk
