#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/timer_source.h"
#include "features/media/retrying_value.h"

namespace lk {

// What a reader of a value that an invalidation replaced before it settled gets: it
// reads the new one instead. Never leaves the module that reads.
struct ProviderValueReplaced {};

class ProviderValueSignals : public QObject {
  Q_OBJECT
signals:
  void changed();
};

// One asynchronous value of the backup's providers, built once when made (a failed
// build retried as the policy says) and kept until its family replaces it. `holds`
// are the watches it keeps on the values it was built from; they go with it.
template <typename T>
class ProviderValue final : public ProviderValueSignals {
public:
  using Build = std::function<QCoro::Task<T>()>;

  ProviderValue(Build build, TimerSource& timers, RetryPolicy policy, std::vector<std::shared_ptr<void>> holds = {})
      : holds_(std::move(holds)),
        value_(
            std::move(build), timers, [this] { onChanged(); }, policy) {
    value_.invalidate();
  }
  ~ProviderValue() override {
    if (!settled_->done()) settled_->fail(std::make_exception_ptr(ProviderValueReplaced{}));
  }

  bool isLoading() const { return value_.isLoading(); }
  // Built and not failed.
  bool hasValue() const { return !value_.isLoading() && !value_.error() && value_.value().has_value(); }
  const std::optional<T>& value() const { return value_.value(); }
  std::exception_ptr error() const { return value_.error(); }
  // The first settled outcome (the value, or the failure once no retry follows).
  std::shared_ptr<Pending<T>> settled() const { return settled_; }

private:
  void onChanged() {
    if (!value_.isLoading()) {
      if (value_.error())
        settled_->fail(value_.error());
      else if (value_.value())
        settled_->set(*value_.value());
    }
    emit changed();
  }

  std::vector<std::shared_ptr<void>> holds_;
  std::shared_ptr<Pending<T>> settled_ = Pending<T>::create();
  RetryingValue<T> value_;
};

}  // namespace lk
