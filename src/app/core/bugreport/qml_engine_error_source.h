#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>

#include "core/bugreport/error_hooks.h"

namespace lk {

// The QML engine's warnings (binding errors, uncaught script errors) as framework
// errors. The engine reports each warning through its signal and also prints it; to
// capture each once, the source takes over the printing while installed (under a
// ConsoleCaptureSuppressor) and hands the text to the log first.
class QmlEngineErrorSource final : public FrameworkErrorSource {
public:
  explicit QmlEngineErrorSource(QQmlEngine* engine) : engine_(engine) {}
  ~QmlEngineErrorSource() override { uninstall(); }

  void install(std::function<void(const QString& description)> handler) override;
  void uninstall() override;

private:
  void report(const QList<QQmlError>& warnings);

  QPointer<QQmlEngine> engine_;
  std::function<void(const QString&)> handler_;
  QMetaObject::Connection connection_;
  bool installed_ = false;
  bool enginePrinted_ = true;
};

}  // namespace lk
