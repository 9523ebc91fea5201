#pragma once

#include <QObject>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_settings.h"

namespace lk {

class OfflineSettingsStore;

// offlineSettingsProvider: the user's offline settings. Starts with the defaults and
// takes the stored values as soon as its first load (started when it is made) ends.
class OfflineSettingsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 budgetBytes READ budgetBytes NOTIFY stateChanged)
  Q_PROPERTY(qint64 meteredUploadLimitBytes READ meteredUploadLimitBytes NOTIFY stateChanged)

public:
  explicit OfflineSettingsController(std::shared_ptr<OfflineSettingsStore> store, QObject* parent = nullptr);
  ~OfflineSettingsController() override;

  const OfflineSettings& state() const { return state_; }
  qint64 budgetBytes() const { return state_.budgetBytes; }
  qint64 meteredUploadLimitBytes() const { return state_.meteredUploadLimitBytes; }

  // Reads the stored settings and makes them the state.
  QCoro::Task<void> load();
  // Waits for the first load, then sets the given values (the others as they are)
  // and stores them; a failed write reaches the caller (the state keeps the values).
  QCoro::Task<void> update(std::optional<qint64> budgetBytes, std::optional<qint64> meteredUploadLimitBytes = {});

signals:
  void stateChanged();

private:
  QCoro::Task<void> firstLoad();
  void setState(const OfflineSettings& next);

  std::shared_ptr<OfflineSettingsStore> store_;
  OfflineSettings state_;
  std::shared_ptr<Pending<void>> loaded_ = Pending<void>::create();
  TaskScope scope_;
};

}  // namespace lk
