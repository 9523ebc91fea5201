#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/recoverable_error.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"
#include "features/media/media_models.h"
#include "features/media/retrying_value.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

// Requests started together and awaited together: the first failure to arrive is
// kept, whatever order they are awaited in.
struct FirstFailure {
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<std::optional<T>> settleInto(std::shared_ptr<FirstFailure> failure, QCoro::Task<T> task) {
  try {
    T value = co_await std::move(task);
    co_return std::optional<T>(std::move(value));
  } catch (...) {
    if (!failure->error) failure->error = std::current_exception();
  }
  co_return std::nullopt;
}

// What a fetch ended with: its value or its recoverable failure (programming errors
// and the owner going pass on).
template <typename T>
struct Attempt {
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task) {
  Attempt<T> out;
  try {
    T value = co_await std::move(task);
    out.value = std::move(value);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("albums"));
    out.error = std::current_exception();
  }
  co_return out;
}

// A first load: a recoverable failure is tried again after a back-off (the caller's
// loading state stays) until the policy's retries are used up. Nothing more runs once
// the owner (life) is gone or no longer wants it.
template <typename T>
QCoro::Task<Attempt<T>> attemptWithRetries(std::function<QCoro::Task<T>()> make, TimerSource& timers,
                                           RetryPolicy policy, TaskScope::Life life, std::function<bool()> wanted) {
  qint64 delay = policy.firstDelayMs;
  for (int tries = 0;; ++tries) {
    Attempt<T> got = co_await attempt(make());
    if (got.value || tries >= policy.retries || !isRecoverable(got.error)) co_return got;
    co_await timers.sleep(delay);
    if (!life || !wanted()) co_return got;
    delay = std::min(delay * 2, policy.maxDelayMs);
  }
}

// A controller's loading, data and error; a result of an older build is dropped.
template <typename T>
struct LiveState {
  bool loading = false;
  std::optional<T> data;
  std::exception_ptr error;
  int generation = 0;

  // A new build: loading, a new generation.
  int begin() {
    loading = true;
    return ++generation;
  }
  // False (nothing changed) when a newer build started since.
  bool land(int startedIn, Attempt<T> got) {
    if (startedIn != generation) return false;
    loading = false;
    if (got.value) {
      data = std::move(got.value);
      error = nullptr;
    } else {
      error = got.error;
    }
    return true;
  }
};

// One request each on a client; the frame keeps its repository, so a request left
// running when its caller went still has it.
QCoro::Task<QList<Album>> fetchAlbums(std::shared_ptr<HttpClient> client);
QCoro::Task<UserProfile> fetchProfile(std::shared_ptr<HttpClient> client);
QCoro::Task<QList<NasMember>> fetchMembers(std::shared_ptr<HttpClient> client);
QCoro::Task<QList<NasMember>> fetchAlbumShareMembers(std::shared_ptr<HttpClient> client, QString albumId);

}  // namespace lk
