// The update status answer of a NAS: any JSON value. A reading either throws
// JsonFormatError or gives a status whose check time is none or after year 1, whose
// in-progress flag follows its state, whose copy with its own state is itself, and
// which reads the same twice; the pop-up and app-update getters never fail on it.
#include <cstdlib>

#include "features/update/update_status.h"
#include "features/update/update_ui_state.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> input = lk::fuzz::jsonOf(data, size);
  if (!input) return 0;
  lk::fuzz::tryRead([&] {
    const lk::UpdateStatus status = lk::UpdateStatus::fromAnswer(*input);
    if (!(status == lk::UpdateStatus::fromAnswer(*input))) std::abort();
    if (status.checkedAt && (!status.checkedAt->isValid() || status.checkedAt->toUTC().date().year() <= 1))
      std::abort();
    const bool inProgress =
        status.state == QLatin1String("installing") || status.state == QLatin1String("waiting_network");
    if (status.inProgress() != inProgress) std::abort();
    if (!(status.copyWith(status.state) == status)) std::abort();
    lk::UpdateUiState state;
    state.status = status;
    state.appVersion = QStringLiteral("1.0.6");
    if (state.showPopup() && status.state != QLatin1String("available")) std::abort();
    state.dismissedTag = status.latestTag;
    if (state.showPopup()) std::abort();
    (void)state.appUpdateAvailable();
    if (status.toVariantMap().value(QStringLiteral("state")).toString() != status.state) std::abort();
  });
  return 0;
}
