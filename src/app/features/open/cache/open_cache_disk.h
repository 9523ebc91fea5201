#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The open cache's file work, synchronous: the service runs each call on a worker
// thread. File-system failures are std::filesystem::filesystem_error; refusals of the
// delete guard are OutsideLarkspenRootError.
namespace lk::open_cache_disk {

inline constexpr char kDocument[] = "document.pdf";
inline constexpr char kMarker[] = "document.pdf.version";
inline constexpr char kPart[] = "document.pdf.part";

// Deletions go through here, so that tests can fail one on purpose.
struct DeleteOps {
  std::function<void(const QString& path, const QString& root)> file;
  std::function<void(const QString& path, const QString& root)> emptyDir;
};
// The delete guard's two calls.
DeleteOps guardedDeletes();

struct SweepLimits {
  qint64 maxTotalBytes = 0;
  qint64 cutoffMsSinceEpoch = 0;  // files modified before this go
};

// Deletes what is too old, then the oldest until the total fits; files directly in
// a held folder stay (and count). Links are neither followed nor deleted. False when
// the root does not exist (nothing was looked at).
bool sweep(const QString& root, const QString& guardRoot, const QSet<QString>& held, const SweepLimits& limits,
           const DeleteOps& deletes);

// key ("<id folder>/<marker>") -> path of the document, for every stamp folder
// holding both the document and its marker. A marker that cannot be read or is not
// UTF-8 fails the whole index.
QHash<QString, QString> readIndex(const QString& root);

// The folder made with its parents and an empty partial file in it, opened for
// writing (an existing file or link there is refused): its descriptor.
int createPart(const QString& folder);
void writeAll(int fd, const QByteArray& bytes);
// Closes; errors are reported only when asked.
void closePart(int fd, bool reportErrors);
// The first bytes are "%PDF-".
bool startsWithPdfHeader(const QString& path);
// The partial file renamed to the document, and the marker written beside it.
QString commit(const QString& folder, const QString& marker);
// The partial file deleted and its folder removed when that left it empty; errors
// are swallowed (a clean-up after another failure).
void discardPart(const QString& folder, const QString& guardRoot, const DeleteOps& deletes);
// Sets the modification time of the document and of its marker; errors ignored.
void markUsed(const QString& documentPath, qint64 msSinceEpoch);
// A plain file itself, not a link to one.
bool isFile(const QString& path);
// The folders directly in the folder (links not followed), in listing order; none
// when it does not exist.
QStringList subfolders(const QString& folder);
void makeFolder(const QString& folder);

// Deletes every plain file under <folder>/open-cache with folder as the guard's
// root, then the emptied folders and the cache folder: the number of files left.
int clearCacheIn(const QString& folder, const DeleteOps& deletes);

}  // namespace lk::open_cache_disk
