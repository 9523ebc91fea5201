#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "features/e2ee/e2ee_exceptions.h"

namespace lk::e2ee_test {

// Runs one of the independent reference programs (installed by scripts/install-deps)
// and gives its standard output. A missing program or a failed run fails the test
// with what it said; it never skips.
inline std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments,
                                         const QByteArray& input = {}) {
  const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
  if (path.isEmpty()) {
    ADD_FAILURE() << program.toStdString() << " is not installed: run scripts/install-deps";
    return std::nullopt;
  }
  QProcess process;
  process.start(path, arguments);
  if (!process.waitForStarted(30000)) {
    ADD_FAILURE() << program.toStdString() << " did not start: " << process.errorString().toStdString();
    return std::nullopt;
  }
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                  << " failed: " << process.readAllStandardError().toStdString();
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

inline QString python() { return QStringLiteral(LK_E2EE_PYTHON); }
inline QString script(const char* name) { return QStringLiteral(LK_E2EE_TESTDATA "/") + QString::fromLatin1(name); }

inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

// The text of the format error a call throws; "(no error)" when it throws none.
inline QString formatMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const E2eeFormatException& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

}  // namespace lk::e2ee_test
