/*
 * Converts the built-in report into nested maps and lists that QML can read, and builds them anew
 * when the web app URL changes. The constructor fills them too, so phases can be read before a URL
 * is set.
 */
#include "feature_report_table.h"

#include "feature_report.h"

namespace lk::settings {
namespace {

// Calls itself for the child rows. A row without children gets an empty list, so the keys are the
// same at both levels.
QVariantMap entryMap(const FeatureReportEntry& entry) {
  QVariantList children;
  for (const auto& child : entry.children) children.append(entryMap(child));
  return {{QStringLiteral("title"), entry.title},
          {QStringLiteral("status"), featureReportStatusName(entry.status)},
          {QStringLiteral("description"), entry.description.value_or(QString())},
          {QStringLiteral("children"), children}};
}

}  // namespace

FeatureReportTable::FeatureReportTable(QObject* parent) : QObject(parent) { rebuild(); }

void FeatureReportTable::setWebAppBaseUrl(const QString& url) {
  if (url == webAppBaseUrl_) return;
  webAppBaseUrl_ = url;
  // Rebuilt before the signal, because bindings read phases again as soon as it fires.
  rebuild();
  emit phasesChanged();
}

void FeatureReportTable::rebuild() {
  phases_.clear();
  for (const auto& phase : builtInFeatureReport(webAppBaseUrl_)) {
    QVariantList entries;
    for (const auto& entry : phase.entries) entries.append(entryMap(entry));
    phases_.append(QVariantMap{{QStringLiteral("title"), phase.title}, {QStringLiteral("entries"), entries}});
  }
}

}  // namespace lk::settings
