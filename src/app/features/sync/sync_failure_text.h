#pragma once

#include <QString>

#include <exception>

namespace lk {

// The text form of a failure a sync screen shows: an ApiException's own, else what().
QString syncFailureText(const std::exception_ptr& failure);

}  // namespace lk
