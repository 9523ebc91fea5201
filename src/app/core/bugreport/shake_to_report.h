#pragma once

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

namespace lk {

class SecureStorage;

// Whether this build offers the gesture: no desktop has an accelerometer to shake, so
// the settings row stays hidden and the detector never listens.
inline constexpr bool kShakeToReportSupported = false;

// The persisted shake-to-report switch. Neither call ever fails.
class ShakeToReportStore {
public:
  virtual ~ShakeToReportStore() = default;
  virtual QCoro::Task<bool> read() = 0;
  virtual QCoro::Task<void> write(bool enabled) = 0;
};

// "true" or "false" under "shake_to_report_enabled" in secure storage. Only exactly
// "false" reads as off; missing, any other text and a failed read are on. A failed
// write keeps the old value silently.
class SecureShakeToReportStore final : public ShakeToReportStore {
public:
  static inline const char* const kKey = "shake_to_report_enabled";

  explicit SecureShakeToReportStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

  QCoro::Task<bool> read() override;
  QCoro::Task<void> write(bool enabled) override;

private:
  std::shared_ptr<SecureStorage> storage_;
};

// An observable truth value: the switch the settings write, and what the detector
// follows.
class ShakeSwitch : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool value READ value WRITE setValue NOTIFY changed)
public:
  explicit ShakeSwitch(bool value, QObject* parent = nullptr) : QObject(parent), value_(value) {}
  bool value() const { return value_; }
  void setValue(bool value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value);
  }
signals:
  void changed(bool value);

private:
  bool value_;
};

// The detector's enabled flag: starts at the switch's value and follows it; each change
// is written through the store, not awaited. Stops following when either goes.
std::shared_ptr<ShakeSwitch> shakeEnabledFrom(ShakeSwitch& provider, std::shared_ptr<ShakeToReportStore> store);

}  // namespace lk
