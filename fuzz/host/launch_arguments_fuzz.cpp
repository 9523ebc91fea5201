// A launch's command line: arguments split at NUL, the first one the working folder.
// Whatever they hold, each opened file is an absolute path, one at most per argument,
// and the same arguments give the same files one by one as together.
#include <QDir>

#include <cstdio>
#include <cstdlib>

#include "host/launch_arguments.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<QByteArray> parts = lk::fuzz::bytesOf(data, size).split('\0');
  const QString folder = QStringLiteral("/work/") + QString::fromUtf8(parts.first());
  QStringList arguments;
  for (qsizetype i = 1; i < parts.size(); ++i) arguments << QString::fromUtf8(parts[i]);
  const QStringList paths = lk::openedPaths(arguments, folder);
  if (paths.size() > arguments.size()) std::abort();
  QStringList oneByOne;
  for (const QString& argument : arguments) {
    const QStringList one = lk::openedPaths({argument}, folder);
    if (one.size() > 1) std::abort();
    oneByOne << one;
  }
  if (oneByOne != paths) std::abort();
  for (const QString& path : paths) {
    if (!path.startsWith(u'/')) {
      std::fprintf(stderr, "not absolute: %s\n", qPrintable(path));
      std::abort();
    }
  }
  return 0;
}
