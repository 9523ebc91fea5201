#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/utils/controller_family.h"
#include "features/phone_backup/provider_value.h"

namespace lk {

// Watches one value of a family and calls back when it changes or an invalidation
// replaced it (the new one is followed from then on).
template <typename Key, typename Controller>
class Followed {
public:
  using Family = ControllerFamily<Key, Controller>;
  Followed(Family& family, const Key& key, QObject* context, std::function<void()> changed)
      : watch_(family.watch(key)), context_(context), changed_(std::move(changed)) {
    connectNow();
    watch_.onReplaced([this] {
      connectNow();
      changed_();
    });
  }
  ~Followed() { QObject::disconnect(connection_); }
  Followed(const Followed&) = delete;
  Followed& operator=(const Followed&) = delete;

  Controller* get() const { return watch_.get(); }
  const Key& key() const { return watch_.key(); }

private:
  void connectNow() {
    QObject::disconnect(connection_);
    Controller* controller = watch_.get();
    if (!controller) return;
    if constexpr (std::is_base_of_v<ProviderValueSignals, Controller>)
      connection_ = QObject::connect(controller, &ProviderValueSignals::changed, context_, changed_);
    else
      connection_ = QObject::connect(controller, &Controller::stateChanged, context_, changed_);
  }

  typename Family::Watch watch_;
  QObject* context_;
  std::function<void()> changed_;
  QMetaObject::Connection connection_;
};

// A value that settled on a failure (a retry still to come counts as loading).
template <typename T>
bool valueFailed(const ProviderValue<T>* value) {
  return value && !value->isLoading() && value->error();
}

// A value not built yet (none, building, or between retries).
template <typename T>
bool valueLoading(const ProviderValue<T>* value) {
  return !value || value->isLoading() || (!value->error() && !value->hasValue());
}

// A value as last built: a re-read keeps it on screen while it runs. Failed: the
// latest read settled on a failure (a record gone since is no longer shown);
// loading: nothing read yet.
template <typename T>
struct LastLoaded {
  std::optional<T> value;
  bool failed = false;
  bool loading = true;

  void take(const ProviderValue<T>* current) {
    if (current && current->hasValue()) value = *current->value();
    failed = valueFailed(current);
    if (failed) value.reset();
    loading = !failed && !value;
  }
};

}  // namespace lk
