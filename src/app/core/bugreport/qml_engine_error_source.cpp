/*
 * Passes each warning of a QML engine to a handler and, if the engine was printing warnings
 * before, prints it again through Qt's logging. Installing saves the engine's print setting and
 * turns it off; uninstalling puts it back.
 */
#include "core/bugreport/qml_engine_error_source.h"

#include <QDebug>

namespace lk {

void QmlEngineErrorSource::install(std::function<void(const QString& description)> handler) {
  // A second install is ignored, so the first handler stays and the saved print setting is not
  // overwritten with false.
  if (installed_ || !engine_) return;
  handler_ = std::move(handler);
  enginePrinted_ = engine_->outputWarningsToStandardError();
  engine_->setOutputWarningsToStandardError(false);
  connection_ = QObject::connect(engine_, &QQmlEngine::warnings, engine_,
                                 [this](const QList<QQmlError>& warnings) { report(warnings); });
  installed_ = true;
}

void QmlEngineErrorSource::uninstall() {
  if (!installed_) return;
  QObject::disconnect(connection_);
  // The engine may be destroyed first; the QPointer is then null and there is nothing to restore.
  if (engine_) engine_->setOutputWarningsToStandardError(enginePrinted_);
  handler_ = nullptr;
  installed_ = false;
}

void QmlEngineErrorSource::report(const QList<QQmlError>& warnings) {
  for (const QQmlError& warning : warnings) {
    const QString text = warning.toString();
    if (handler_) handler_(text);
    if (!enginePrinted_) continue;
    // The engine's own output, which the log already holds.
    const ConsoleCaptureSuppressor recorded;
    const QByteArray file = warning.url().toString().toUtf8();
    // The logger keeps the bare file pointer, so the byte array has to outlive it.
    QMessageLogger logger(file.constData(), warning.line(), nullptr);
    switch (warning.messageType()) {
      case QtDebugMsg:
        logger.debug().noquote().nospace() << text;
        break;
      case QtInfoMsg:
        logger.info().noquote().nospace() << text;
        break;
      case QtCriticalMsg:
      // Printed as critical, since a fatal Qt message would end the program.
      case QtFatalMsg:
        logger.critical().noquote().nospace() << text;
        break;
      case QtWarningMsg:
        logger.warning().noquote().nospace() << text;
        break;
    }
  }
}

}  // namespace lk
