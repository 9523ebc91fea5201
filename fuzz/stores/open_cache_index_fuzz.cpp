// The open cache's folders as earlier runs (or something else) left them, read back
// as its index. Records apart by NUL: a flags byte (1: the document is a link to a
// file outside, 2: the marker is one, 4: the stamp folder is a link to a folder
// outside, 8: no document), then "<id>/<stamp>/" and the marker's bytes. The index
// reads or fails with a file-system error; what it names is a plain document of this
// cache, never a link, keyed by its folder and marker.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>

#include "features/open/cache/open_cache_disk.h"
#include "support/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// One step of a path: what could not be one becomes "x".
QString step(const QByteArray& bytes) {
  const QString name = QString::fromUtf8(bytes);
  if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)) ||
      QFile::encodeName(name).size() > 200)
    return QStringLiteral("x");
  return name;
}

bool write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

fs::path pathOf(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QTemporaryDir dir(QStringLiteral("/tmp/fz-opencache-XXXXXX"));
  if (!dir.isValid()) return 0;
  const QString root = dir.path() + QStringLiteral("/open-cache");
  const QString outside = dir.path() + QStringLiteral("/outside");
  QDir().mkpath(outside + QStringLiteral("/stamp"));
  write(outside + QStringLiteral("/target.pdf"), "%PDF-1.4 not ours");
  write(outside + QStringLiteral("/stamp/document.pdf"), "%PDF-1.4 not ours");
  write(outside + QStringLiteral("/stamp/document.pdf.version"), "v");
  write(outside + QStringLiteral("/marker"), "sum:outside");
  QDir().mkpath(root);

  const QList<QByteArray> records = lk::fuzz::bytesOf(data, size).split('\0');
  for (const QByteArray& record : records) {
    if (record.isEmpty()) continue;
    const char flags = record[0];
    const QByteArray rest = record.mid(1);
    const qsizetype a = rest.indexOf('/');
    const qsizetype b = a < 0 ? -1 : rest.indexOf('/', a + 1);
    if (b < 0) continue;
    const QString idFolder = root + u'/' + step(rest.left(a));
    const QString stamp = idFolder + u'/' + step(rest.mid(a + 1, b - a - 1));
    const QByteArray marker = rest.mid(b + 1);
    std::error_code ec;
    QDir().mkpath(idFolder);
    if (flags & 4) {
      fs::create_directory_symlink(pathOf(outside + QStringLiteral("/stamp")), pathOf(stamp), ec);
      continue;
    }
    QDir().mkpath(stamp);
    const QString document = stamp + QStringLiteral("/document.pdf");
    const QString markerPath = stamp + QStringLiteral("/document.pdf.version");
    if (flags & 1) {
      fs::create_symlink(pathOf(outside + QStringLiteral("/target.pdf")), pathOf(document), ec);
    } else if (!(flags & 8)) {
      write(document, "%PDF-1.4");
    }
    if (flags & 2) {
      fs::create_symlink(pathOf(outside + QStringLiteral("/marker")), pathOf(markerPath), ec);
    } else {
      write(markerPath, marker);
    }
  }

  QHash<QString, QString> index;
  try {
    index = lk::open_cache_disk::readIndex(root);
  } catch (const fs::filesystem_error&) {
    return 0;
  }
  for (auto it = index.begin(); it != index.end(); ++it) {
    const QString& document = it.value();
    if (!document.startsWith(root + u'/') || !document.endsWith(QLatin1String("/document.pdf"))) std::abort();
    const QString stamp = QFileInfo(document).path();
    const QString idFolder = QFileInfo(stamp).path();
    if (QFileInfo(idFolder).path() != root) std::abort();
    for (const QString& path : {document, stamp, idFolder, stamp + QStringLiteral("/document.pdf.version")}) {
      if (fs::is_symlink(fs::symlink_status(pathOf(path)))) std::abort();  // reached outside
    }
    if (!it.key().startsWith(QFileInfo(idFolder).fileName() + u'/')) std::abort();
  }
  return 0;
}
