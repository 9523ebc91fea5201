/*
 * Reads an access request from its event data, counts its expiry down in seconds and sends the
 * answer to the NAS. The constructor arms the first one-shot timer and tick() arms each following
 * one until remaining_ reaches 0. respond() decides whether an answer may go out; answer() holds
 * busy_ during the request and ends with an error text, the done state or a request to close. The
 * countdown goes on during a request, so an approval that failed can be repeated only while time
 * is left.
 */
#include "features/admin/panel/access_request_dialog_model.h"

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/admin/panel/admin_panel_texts.h"
#include "features/settings/nas_removal/nas_removal_steps.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

constexpr qint64 kTickMs = 1000;
// A countdown of more than a year is no countdown anybody waits for.
constexpr double kLongestExpiry = 366.0 * 24 * 3600;

QString textOr(const QVariantMap& data, const char* key, const QString& fallback) {
  // The type is checked rather than converted: a number under this key gives the fallback, while
  // an empty string counts as a value and is kept.
  const QVariant value = data.value(QLatin1String(key));
  return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

}  // namespace

AccessRequestData AccessRequestData::fromVariant(const QVariantMap& data) {
  AccessRequestData out;
  out.requestId = textOr(data, "request_id", {});
  out.name = textOr(data, "requester_name", out.name);
  out.phone = textOr(data, "requester_phone", {});
  out.otp = textOr(data, "otp", {});
  const QVariant expires = data.value(QStringLiteral("expires_in"));
  const int type = expires.typeId();
  if (type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
      type == QMetaType::ULongLong) {
    // NaN and infinity keep the default. Clamping comes before the cast, as converting a double
    // that qint64 cannot hold is undefined: 59.9 gives 59, -5 gives 0 and 1e12 gives 31622400.
    const double seconds = expires.toDouble();
    if (std::isfinite(seconds))
      out.expiresIn = static_cast<qint64>(std::trunc(std::clamp(seconds, 0.0, kLongestExpiry)));
  }
  return out;
}

AccessRequestDialogModel::AccessRequestDialogModel(const QVariantMap& data, TimerSource& timers,
                                                   std::function<std::shared_ptr<SettingsRepository>()> repository,
                                                   QObject* parent)
    : QObject(parent),
      data_(AccessRequestData::fromVariant(data)),
      timers_(timers),
      repository_(std::move(repository)),
      remaining_(data_.expiresIn) {
  if (remaining_ > 0)
    timer_ = timers_.schedule(kTickMs, [this, life = scope_.life()] {
      if (life) tick();
    });
}

AccessRequestDialogModel::~AccessRequestDialogModel() {
  if (timer_ != 0) timers_.cancel(timer_);
}

QString AccessRequestDialogModel::countdown() const { return admin_panel::countdownText(remaining_); }

void AccessRequestDialogModel::tick() {
  // The timer that fired is spent, so its id is cleared before anything else; 0 tells the
  // destructor that there is nothing to cancel.
  timer_ = 0;
  if (remaining_ > 0) --remaining_;
  emit changed();
  if (remaining_ > 0)
    timer_ = timers_.schedule(kTickMs, [this, life = scope_.life()] {
      if (life) tick();
    });
}

void AccessRequestDialogModel::respond(bool approved) {
  // Denying stays possible after the countdown has reached 0; approving needs at least one second
  // left.
  if (busy_ || (approved && !canApprove())) return;
  scope_.start(answer(approved));
}

QCoro::Task<void> AccessRequestDialogModel::answer(bool approved) {
  busy_ = true;
  error_.clear();
  emit changed();
  // Fetched for each answer, and held here so that the repository stays alive until the reply.
  std::shared_ptr<SettingsRepository> repository = repository_ ? repository_() : nullptr;
  if (!repository) {
    busy_ = false;
    error_ = QString::fromUtf8(kUnreachable);
    emit changed();
    co_return;
  }
  try {
    co_await scope_(repository->approveAccess(approved, data_.requestId));
  } catch (const ApiException& e) {
    busy_ = false;
    error_ = nas_removal::nasErrorText(e);
    emit changed();
    co_return;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("access-request"));
    busy_ = false;
    error_ = QString::fromUtf8(kUnreachable);
    emit changed();
    co_return;
  }
  busy_ = false;
  // An approval keeps the dialog open in its done state, whereas a denial asks for it to be
  // closed.
  if (approved) {
    done_ = true;
    emit changed();
  } else {
    emit changed();
    emit closeRequested();
  }
}

}  // namespace lk
