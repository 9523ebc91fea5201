/*
 * Decodes the NAS's update status from JSON and hands it on as a variant map. fromAnswer checks
 * the outer shape, then fromJson reads the fields and gives each absent one a default. copyWith
 * makes altered copies and leaves the original untouched.
 */
#include "features/update/update_status.h"

#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// Absent text and text that is not an ISO date both give none, so an unreadable time never fails
// the whole status.
std::optional<QDateTime> timeOf(const QJsonObject& json, const QString& key) {
  const std::optional<QString> text = json_read::text(json, key);
  if (!text) return std::nullopt;
  const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

}  // namespace

// Every field is optional: an empty object decodes to the idle state with empty strings, false
// flags and no times.
UpdateStatus UpdateStatus::fromJson(const QJsonObject& json) {
  UpdateStatus s;
  s.state = json_read::text(json, QStringLiteral("state")).value_or(QString::fromLatin1(kIdle));
  s.currentVersion = json_read::text(json, QStringLiteral("current_version")).value_or(QString());
  s.latestTag = json_read::text(json, QStringLiteral("latest_tag")).value_or(QString());
  s.error = json_read::text(json, QStringLiteral("error")).value_or(QString());
  // A time such as 0001-01-01T00:00:00Z parses as valid, so timeOf lets it through; its year of 1
  // is what the check below turns into none.
  s.checkedAt = timeOf(json, QStringLiteral("checked_at"));
  // The NAS's zero time means "never checked".
  if (s.checkedAt && s.checkedAt->toUTC().date().year() <= 1) s.checkedAt = std::nullopt;
  s.frontendSupported = json_read::flag(json, QStringLiteral("frontend_supported")).value_or(false);
  s.devBuild = json_read::flag(json, QStringLiteral("dev_build")).value_or(false);
  s.serviceUnitStale = json_read::flag(json, QStringLiteral("service_unit_stale")).value_or(false);
  s.serviceUnitHint = json_read::text(json, QStringLiteral("service_unit_hint")).value_or(QString());
  s.waitingSince = timeOf(json, QStringLiteral("waiting_since"));
  s.needsUser = json_read::flag(json, QStringLiteral("needs_user")).value_or(false);
  return s;
}

UpdateStatus UpdateStatus::fromAnswer(const QJsonValue& answer) {
  if (!answer.isObject()) throw JsonFormatError(QStringLiteral("update status: the answer is not a JSON object"));
  return fromJson(answer.toObject());
}

// The state is always replaced, while none for another argument keeps the old value. To clear an
// error, pass an empty string: none would carry the previous error into the copy.
UpdateStatus UpdateStatus::copyWith(QString newState, std::optional<QString> newCurrentVersion,
                                    std::optional<QString> newLatestTag, std::optional<QString> newError) const {
  UpdateStatus next = *this;
  next.state = std::move(newState);
  if (newCurrentVersion) next.currentVersion = std::move(*newCurrentVersion);
  if (newLatestTag) next.latestTag = std::move(*newLatestTag);
  if (newError) next.error = std::move(*newError);
  return next;
}

// Waiting for the network counts as in progress, just as installing does; any other state, known
// or not, gives false.
bool UpdateStatus::inProgress() const {
  return state == QLatin1String(kInstalling) || state == QLatin1String(kWaitingNetwork);
}

QVariantMap UpdateStatus::toVariantMap() const {
  QVariantMap m;
  m.insert(QStringLiteral("state"), state);
  m.insert(QStringLiteral("currentVersion"), currentVersion);
  m.insert(QStringLiteral("latestTag"), latestTag);
  m.insert(QStringLiteral("error"), error);
  // A missing time goes in as an explicit null, so the key is present either way.
  m.insert(QStringLiteral("checkedAt"), checkedAt ? QVariant(*checkedAt) : QVariant::fromValue(nullptr));
  m.insert(QStringLiteral("frontendSupported"), frontendSupported);
  m.insert(QStringLiteral("devBuild"), devBuild);
  m.insert(QStringLiteral("serviceUnitStale"), serviceUnitStale);
  m.insert(QStringLiteral("serviceUnitHint"), serviceUnitHint);
  m.insert(QStringLiteral("needsUser"), needsUser);
  return m;
}

}  // namespace lk
