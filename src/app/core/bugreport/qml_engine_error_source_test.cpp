/*
 * Provokes a real script error in a QML engine and checks both outlets: one entry in the log
 * buffer and one line on the console. It then checks that removing the hooks gives the engine its
 * own printing back.
 */
#include "core/bugreport/qml_engine_error_source.h"

#include <QQmlComponent>

#include <gtest/gtest.h>

#include <memory>

#include "core/bugreport/log_buffer.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry state.
QStringList gConsole;
void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) { gConsole << message; }

TEST(QmlEngineErrorSource, AQmlWarningIsLoggedOnceAndStillPrinted) {
  gConsole.clear();
  const QtMessageHandler outer = qInstallMessageHandler(recordingHandler);
  test::TempDir dir;
  auto buffer = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir.path()));
  test::runTask(buffer->open());
  QQmlEngine engine;
  {
    auto source = std::make_shared<QmlEngineErrorSource>(&engine);
    buffer->installErrorHooks(source);
    QQmlComponent component(&engine);
    // The handler runs during create() and fails on an undefined name; the object is still
    // created.
    component.setData("import QtQml\nQtObject { Component.onCompleted: undefinedThing.x = 1 }",
                      QUrl(QStringLiteral("file:///screen.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object);

    int captured = 0;
    for (const LogEntry& entry : buffer->snapshot()) {
      if (!entry.message().contains(QStringLiteral("undefinedThing"))) continue;
      ++captured;
      EXPECT_EQ(entry.component(), QLatin1String(kFrameworkComponent));
      EXPECT_EQ(entry.level(), QStringLiteral("error"));
    }
    EXPECT_EQ(captured, 1);
    EXPECT_EQ(gConsole.filter(QStringLiteral("undefinedThing")).size(), 1);  // the developer still sees it
    buffer->uninstallErrorHooks();
  }
  EXPECT_TRUE(engine.outputWarningsToStandardError());
  // The handler is process-wide, so the previous one is put back for later tests.
  qInstallMessageHandler(outer);
}

}  // namespace
}  // namespace lk
