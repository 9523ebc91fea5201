#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report.h"

namespace lk {

// A picked image that could not be read.
class BugReportImageReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A picked file past the bound of what is read into memory at all; its name (masked)
// is what a report can still show as left out.
class BugReportImageTooLarge : public BugReportImageReadError {
public:
  explicit BugReportImageTooLarge(QString name);
  const QString& name() const { return name_; }

private:
  QString name_;
};

// The window's single-image picker: the chosen file's path, none when cancelled.
using ImagePathPickFn = std::function<QCoro::Task<std::optional<QString>>()>;

// Files up to this size are attached as they are; anything larger is far past what a
// report can carry (716,800 bytes a picture).
inline constexpr qint64 kMaxPickedImageBytes = 64LL * 1024 * 1024;

// "image/" + the file name's text after its last ".", lower-cased, "jpg" written as
// "jpeg"; a name without "." is "image/jpeg".
QString pickedImageMime(const QString& fileName);

// Lets the user pick one image and hands it back unchanged as an image attachment,
// named by its file name (masked); none when the picker was cancelled. A file that
// cannot be read throws BugReportImageReadError (BugReportImageTooLarge past
// kMaxPickedImageBytes). The file is read on a worker thread.
QCoro::Task<std::optional<Attachment>> pickBugReportImage(ImagePathPickFn pickPath,
                                                          qint64 maxBytes = kMaxPickedImageBytes);

}  // namespace lk
