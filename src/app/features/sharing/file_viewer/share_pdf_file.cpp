/*
 * Stores the PDF behind a share address as a private file whose name is derived from that address.
 * The download opens the response stream, copies it piece by piece into a temporary file next to
 * the target and finally renames that file over the target. Meanwhile PartFile owns the descriptor
 * and the temporary name, so a throw at any step closes and removes them.
 */
#include "features/sharing/file_viewer/share_pdf_file.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/bugreport/private_files.h"
#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/http/http_stream.h"
#include "core/utils/sha256.h"

namespace lk {
namespace {

// Reads errno, so it has to be called straight after the failed system call.
QString systemReason(const char* step) {
  return QStringLiteral("Could not store the PDF (%1: %2)")
      .arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

// The temporary copy: removed unless it was renamed into place.
struct PartFile {
  QByteArray path;
  int fd = -1;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!path.isEmpty()) ::unlink(path.constData());
  }
};

}  // namespace

QString sharePdfFileName(const QString& address) {
  const QByteArray hex = Sha256::hashHex(address.toUtf8());
  return QStringLiteral("share-view-") + QString::fromLatin1(hex.left(16)) + QStringLiteral(".pdf");
}

QString sharePdfFolder() {
  const QString folder = QDir::tempPath() + QStringLiteral("/larkspen-share-view-") + QString::number(::getuid());
  return ensureOwnPrivateFolder(folder) ? folder : QString();
}

QCoro::Task<QString> downloadSharePdf(std::shared_ptr<HttpClient> client, QString address, QString folder) {
  if (folder.isEmpty()) throw SharePdfFileError(QStringLiteral("No private folder for the PDF"));
  // Computed first, because the next line moves the address away.
  const QString target = folder + u'/' + sharePdfFileName(address);
  HttpRequest request = HttpRequest::get(std::move(address));
  request.responseType = ResponseType::stream;
  auto opening = HttpStream::open(std::move(client), std::move(request));
  std::unique_ptr<HttpStream> stream = co_await std::move(opening);

  PartFile part;
  QByteArray pattern = QFile::encodeName(target) + ".part-XXXXXX";
  // mkstemp: a new name made with O_EXCL and mode 0600, never an existing file or link.
  part.fd = ::mkstemp(pattern.data());
  if (part.fd < 0) throw SharePdfFileError(systemReason("create"));
  part.path = pattern;
  qint64 total = 0;
  while (true) {
    std::optional<QByteArray> piece = co_await stream->next();
    if (!piece) break;
    total += piece->size();
    // Checked before the piece is written, so the file does not grow past the limit; exactly the
    // limit is still accepted.
    if (total > kSharePdfMaxBytes) throw SharePdfFileError(QStringLiteral("The PDF is larger than this viewer takes"));
    const char* at = piece->constData();
    qsizetype left = piece->size();
    while (left > 0) {
      const ssize_t wrote = ::write(part.fd, at, size_t(left));
      // An interrupted write stored nothing and is repeated. A short write only moves `at` on, and
      // the loop writes the rest.
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) throw SharePdfFileError(systemReason("write"));
      at += wrote;
      left -= wrote;
    }
  }
  stream.reset();
  const int fd = part.fd;
  // Given up before the close, so the destructor cannot close the same number again when close
  // reports an error.
  part.fd = -1;
  if (::close(fd) != 0) throw SharePdfFileError(systemReason("close"));
  // rename replaces whatever the name holds (a link too) without following it.
  if (::rename(part.path.constData(), QFile::encodeName(target).constData()) != 0)
    throw SharePdfFileError(systemReason("rename"));
  // The empty path tells the destructor that there is nothing left to unlink.
  part.path.clear();
  co_return target;
}

}  // namespace lk
