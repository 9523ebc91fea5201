/*
 * Turns a picked file into an image attachment: the picker gives a path, a worker thread reads the
 * bytes, and the coroutine wraps them with a type and a masked name. The raw file name serves only
 * to find the type; errors and the attachment carry the masked one.
 */
#include "core/bugreport/bug_report_images.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include "core/bugreport/redaction.h"
#include "core/utils/bounded_read.h"
#include "core/utils/off_thread.h"

namespace lk {

namespace {

// The whole file, or the read error; at most maxBytes.
QByteArray readPicked(const QString& path, const QString& name, qint64 maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw BugReportImageReadError("Could not read " + name.toStdString() + ": " + file.errorString().toStdString());
  // Refuses a large file before reading any of it; the bounded read below still catches one that
  // grows past maxBytes afterwards.
  if (file.size() > maxBytes) throw BugReportImageTooLarge(name);
  // To the end, not to the size told at open: a file may grow meanwhile.
  std::optional<QByteArray> bytes = readAtMost(file, maxBytes);
  // Checked before the missing result, so a device error is reported as such and not as a file
  // that is too large.
  if (file.error() != QFileDevice::NoError)
    throw BugReportImageReadError("Could not read " + name.toStdString() + ": " + file.errorString().toStdString());
  if (!bytes) throw BugReportImageTooLarge(name);
  return std::move(*bytes);
}

Attachment imageAttachment(const QString& fileName, QByteArray bytes) {
  return Attachment{.kind = AttachmentKind::image,
                    .mime = pickedImageMime(fileName),
                    .name = redactSecrets(fileName),
                    .bytes = std::move(bytes)};
}

}  // namespace

// The base is initialised first, so name is still whole when the message is built and is moved
// only then.
BugReportImageTooLarge::BugReportImageTooLarge(QString name)
    : BugReportImageReadError("The picture " + name.toStdString() + " is too large to attach"),
      name_(std::move(name)) {}

QString pickedImageMime(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  QString extension = dot < 0 ? QStringLiteral("jpeg") : fileName.mid(dot + 1).toLower();
  if (extension == QLatin1String("jpg")) extension = QStringLiteral("jpeg");
  return QStringLiteral("image/") + extension;
}

QCoro::Task<std::optional<Attachment>> pickBugReportImage(ImagePathPickFn pickPath, qint64 maxBytes) {
  if (!pickPath) co_return std::nullopt;
  const std::optional<QString> path = co_await pickPath();
  // A cancelled picker and an empty path end alike, with no attachment and no error.
  if (!path || path->isEmpty()) co_return std::nullopt;
  const QString fileName = QFileInfo(*path).fileName();
  const QString name = redactSecrets(fileName);
  // The lambda owns copies of the path and the masked name, so the worker does not depend on the
  // coroutine's locals.
  auto read = offThread([file = *path, name, maxBytes] { return readPicked(file, name, maxBytes); });
  QByteArray bytes = co_await std::move(read);
  Attachment picked = imageAttachment(fileName, std::move(bytes));
  co_return picked;
}

}  // namespace lk
