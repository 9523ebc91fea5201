/*
 * Hands the browser's pending notices to the window's queue whenever the browser's state changes.
 */
#include "features/files/files_notice_host.h"

#include "core/utils/shell/notice_queue.h"
#include "features/files/files_controller.h"

namespace lk {

FilesNoticeHost::FilesNoticeHost(FilesController& files, NoticeQueue& notices, QObject* parent)
    : QObject(parent), files_(files), notices_(notices) {
  connect(&files_, &FilesController::stateChanged, this, &FilesNoticeHost::stateChanged);
  // Picks up notices listed before the connection was made.
  stateChanged();
}

void FilesNoticeHost::stateChanged() {
  // Also ends the repeat call that clearing the list below can cause.
  if (files_.state().notices.isEmpty()) return;
  // A copy: clearing the list changes the state.
  const QStringList shown = files_.state().notices;
  for (const QString& notice : shown) notices_.showText(notice);
  files_.clearNotices();
}

}  // namespace lk
