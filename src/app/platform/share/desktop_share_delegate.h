#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/share_delegate.h"
#include "core/channels/desktop_open_api.h"
#include "core/utils/task_scope.h"

namespace lk {

// Asks where to save a copy, proposing a file name; none when the user cancels.
using SaveCopyPrompt = std::function<QCoro::Task<std::optional<QString>>(QString proposedName)>;

// The desktop's way out for a file: the mail composer of the host (xdg-email), and
// where there is none, "Save a copy…" in place of a share sheet.
class DesktopShareDelegate final : public ShareDelegate {
public:
  // The largest file the stand-in copies.
  static constexpr qint64 kMaxCopyBytes = 256LL * 1024 * 1024;

  // The desktop-open client must outlive the delegate.
  DesktopShareDelegate(DesktopOpenApi& desktop, SaveCopyPrompt saveCopy)
      : desktop_(desktop), saveCopy_(std::move(saveCopy)) {}

  // The composer first: true once it opened. On any failure of it the save prompt;
  // false when that is cancelled, true once the copy is written. A failing copy
  // throws (FileWriteError, CopySourceError).
  QCoro::Task<bool> shareFile(QString path, QString subject, QString body, QString recipient) override;

  // The draft through the host's composeEmail. A channel without handler fails as
  // "not_available" ("No mail composer on this device"); host errors pass through.
  QCoro::Task<void> composeEmail(EmailDraft draft);

private:
  DesktopOpenApi& desktop_;
  SaveCopyPrompt saveCopy_;
  TaskScope scope_;
};

// The file to copy cannot be read (or is too large).
class CopySourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Writes a copy of the file at source to target atomically (the target's folder must
// exist); the copy is byte for byte. Throws CopySourceError or FileWriteError.
void copyFileAtomically(const QString& source, const QString& target, qint64 maxBytes);

}  // namespace lk
