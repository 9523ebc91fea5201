/*
 * Maps breadcrumbs to compact JSON and back, with one name table serving both directions of the
 * kind lookup. Reading ends in the public constructor, so a stored crumb gets the same timestamp
 * fallback and message masking as a fresh one.
 */
#include "core/bugreport/breadcrumb.h"

#include <array>
#include <stdexcept>

#include "core/bugreport/log_json.h"
#include "core/bugreport/redaction.h"

namespace lk {

namespace {
constexpr std::array<std::pair<BreadcrumbKind, const char*>, 4> kKindNames = {{
    {BreadcrumbKind::navigation, "navigation"},
    {BreadcrumbKind::network, "network"},
    {BreadcrumbKind::lifecycle, "lifecycle"},
    {BreadcrumbKind::explicit_, "explicit"},
}};
}  // namespace

QString breadcrumbKindName(BreadcrumbKind kind) {
  for (const auto& [value, name] : kKindNames) {
    if (value == kind) return QString::fromLatin1(name);
  }
  // A kind without a table row gets a null name, which breadcrumbKindFromName cannot map back, so
  // a new kind needs its row here too.
  return {};
}

std::optional<BreadcrumbKind> breadcrumbKindFromName(const QString& name) {
  for (const auto& [value, text] : kKindNames) {
    if (name == QLatin1String(text)) return value;
  }
  return std::nullopt;
}

// Only the message goes through redactSecrets; the area is kept as given, so callers must not put
// secrets there.
Breadcrumb::Breadcrumb(BreadcrumbKind kind, QString area, QString message, std::optional<QDateTime> ts)
    : ts_(ts && ts->isValid() ? *ts : QDateTime::currentDateTime()),
      kind_(kind),
      area_(std::move(area)),
      message_(redactSecrets(message)) {}

QString Breadcrumb::toJson() const {
  return OrderedJsonWriter()
      .add(u"ts", formatLogTimestamp(ts_))
      .add(u"kind", breadcrumbKindName(kind_))
      .add(u"area", area_)
      .add(u"message", message_)
      .toString();
}

Breadcrumb Breadcrumb::fromJson(const QJsonObject& json) {
  const char* what = "breadcrumb";
  const std::optional<BreadcrumbKind> kind = breadcrumbKindFromName(requiredText(json, "kind", what));
  if (!kind) throw LogFormatError("breadcrumb has no known kind");
  return Breadcrumb(*kind, requiredText(json, "area", what), requiredText(json, "message", what),
                    requiredTimestamp(json, what));
}

}  // namespace lk
