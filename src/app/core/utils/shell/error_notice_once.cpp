/*
 * Turns a stream of error values into notices by remembering only the last value.
 */
#include "core/utils/shell/error_notice_once.h"

#include "core/utils/shell/notice_queue.h"

namespace lk {

void ErrorNoticeOnce::update(const QString& error) {
  const bool show = !error.isEmpty() && error != previous_;
  previous_ = error;
  if (show) notices_.showText(error);
}

}  // namespace lk
