#pragma once

#include <sys/resource.h>

#include <csignal>

namespace lk::test {

// While it lives, a write by this process that would take any file past `bytes`
// fails with EFBIG (SIGXFSZ is ignored meanwhile): a way to break a write half-way,
// whoever runs the test (permissions do not stop root).
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace lk::test
