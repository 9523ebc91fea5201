#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace lk::settings {

enum class FeatureReportStatus { ready, inProgress, planned, backgroundOnly };

struct FeatureReportEntry {
  QString title;
  FeatureReportStatus status = FeatureReportStatus::planned;
  std::optional<QString> description;
  QList<FeatureReportEntry> children;  // child rows have none of their own
};

struct FeatureReportPhase {
  QString title;
  QList<FeatureReportEntry> entries;
};

// The status as the table writes it ("ready", "inProgress", ...).
QString featureReportStatusName(FeatureReportStatus status);

// How a text of the table names the makers' web app: by its host when one is
// configured ("the web app at app.example.com"), else without an address.
QString webAppPhrase(const QString& webAppBaseUrl);

// Reads the table; "{webApp}" in a text becomes webAppPhrase's words. nullopt when
// the text is not a well-formed table.
std::optional<QList<FeatureReportPhase>> parseFeatureReport(const QByteArray& text, const QString& webAppBaseUrl);

// The table built into the application.
QList<FeatureReportPhase> builtInFeatureReport(const QString& webAppBaseUrl);

}  // namespace lk::settings
