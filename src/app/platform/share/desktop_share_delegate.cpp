/*
 * Hands a file to the host's mail composer and, when that fails, writes a copy where the user
 * chooses. shareFile awaits composeEmail first; a failure there leads to the saveCopy_ prompt, and
 * a chosen path to copyFileAtomically.
 */
#include "platform/share/desktop_share_delegate.h"

#include <QFile>
#include <QFileInfo>

#include "core/bugreport/programming_error.h"
#include "core/utils/atomic_file.h"
#include "core/utils/bounded_read.h"

namespace lk {

void copyFileAtomically(const QString& source, const QString& target, qint64 maxBytes) {
  QFile file(source);
  if (!file.open(QIODevice::ReadOnly)) throw CopySourceError("copy: the file cannot be read");
  if (file.size() > maxBytes) throw CopySourceError("copy: the file is too large");
  const std::optional<QByteArray> bytes = readAtMost(file, maxBytes);
  // The size is asked again after the read, so a source that grew or shrank meanwhile fails here,
  // before target is touched.
  if (!bytes || bytes->size() != file.size()) throw CopySourceError("copy: the file changed while read");
  writeFileAtomically(target, *bytes, 0600);
}

QCoro::Task<void> DesktopShareDelegate::composeEmail(EmailDraft draft) {
  std::optional<DesktopOpenHostError> unanswered;
  try {
    auto composing = desktop_.composeEmail(draft.toArguments());
    co_await scope_(std::move(composing));
  } catch (const DesktopOpenHostError& error) {
    if (!error.notImplemented()) throw;
    unanswered.emplace(QStringLiteral("not_available"), QStringLiteral("No mail composer on this device"), false);
  }
  if (unanswered) throw *unanswered;
}

QCoro::Task<bool> DesktopShareDelegate::shareFile(QString path, QString subject, QString body, QString recipient) {
  // C++ allows no co_await inside a catch handler, so the outcome is kept in a flag and the prompt
  // is awaited after the block.
  bool composed = false;
  try {
    EmailDraft draft{recipient, subject, body, path};
    auto composing = composeEmail(std::move(draft));
    co_await std::move(composing);
    composed = true;
  } catch (...) {
    // Whatever kept the composer from opening, the copy is offered instead.
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
  }
  if (composed) co_return true;
  const QString proposed = QFileInfo(path).fileName();
  auto asking = saveCopy_(proposed);
  const std::optional<QString> target = co_await scope_(std::move(asking));
  // An empty path counts as a cancel, like no path at all.
  if (!target || target->isEmpty()) co_return false;
  // Outside the try block, so a failing copy reaches the caller.
  copyFileAtomically(path, *target, kMaxCopyBytes);
  co_return true;
}

}  // namespace lk
