#pragma once

#include <stdexcept>

namespace lk {

// An operation this build does not offer (a web-only service, a sign-in kind).
class UnsupportedOperation : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace lk
