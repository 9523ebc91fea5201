#include "launch_arguments.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace lk {

namespace {

bool isFileUri(const QString& argument) { return argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive); }

bool isOtherUri(const QString& argument) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  return scheme.match(argument).hasMatch();
}

}  // namespace

QStringList openedPaths(const QStringList& arguments, const QString& workingFolder) {
  QStringList paths;
  const QDir base(workingFolder);
  for (const QString& argument : arguments) {
    if (argument.isEmpty() || argument.startsWith(u'-')) continue;
    if (isFileUri(argument)) {
      // toLocalFile would turn a host into "//host/...": the path alone is the file.
      const QString path = QUrl(argument).path(QUrl::FullyDecoded);
      if (path.startsWith(u'/')) paths << path;
      continue;
    }
    if (isOtherUri(argument)) continue;
    // Joined by hand: QDir takes a name that starts with ":" for a resource path and
    // would leave it as it is.
    const QString path = argument.startsWith(u'/') ? argument : base.absolutePath() + u'/' + argument;
    paths << QDir::cleanPath(path);
  }
  return paths;
}

}  // namespace lk
