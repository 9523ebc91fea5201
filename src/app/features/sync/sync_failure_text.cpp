/*
 * Passes the failure to failureLogText() and returns its text unchanged.
 */
#include "features/sync/sync_failure_text.h"

#include "core/api/api_exception.h"

namespace lk {

QString syncFailureText(const std::exception_ptr& failure) { return failureLogText(failure); }

}  // namespace lk
