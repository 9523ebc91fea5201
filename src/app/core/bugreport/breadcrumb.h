#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace lk {

// Stored by name: "navigation", "network", "lifecycle", "explicit".
enum class BreadcrumbKind { navigation, network, lifecycle, explicit_ };

QString breadcrumbKindName(BreadcrumbKind kind);
std::optional<BreadcrumbKind> breadcrumbKindFromName(const QString& name);

// One step of the trail before a report. The message is masked for secrets when the
// crumb is made, whichever way it is made.
class Breadcrumb {
public:
  // area: "nav", "net" or "app". ts: the current local time when absent (or invalid).
  Breadcrumb(BreadcrumbKind kind, QString area, QString message, std::optional<QDateTime> ts = std::nullopt);

  const QDateTime& ts() const { return ts_; }
  BreadcrumbKind kind() const { return kind_; }
  const QString& area() const { return area_; }
  const QString& message() const { return message_; }

  // Compact JSON with the keys in the order ts, kind, area, message.
  QString toJson() const;
  // "kind" one of the four names, "area", "message" and "ts" as text (ISO-8601);
  // throws LogFormatError otherwise. The message is masked again.
  static Breadcrumb fromJson(const QJsonObject& json);

  bool operator==(const Breadcrumb&) const = default;

private:
  QDateTime ts_;
  BreadcrumbKind kind_;
  QString area_;
  QString message_;
};

}  // namespace lk
