/*
 * Turns a JSON table of phases and rows into typed lists, putting the words for the configured web
 * app in place of "{webApp}". Reading is all or nothing: one malformed row or phase makes the
 * whole result nullopt, so a partial table is not returned. The built-in table goes through the
 * same parser as any other text; the phrase is worked out once there and handed down to each row.
 */
#include "feature_report.h"

#include "core/utils/json/json_read.h"

#include <QFile>
#include <QUrl>

namespace lk::settings {
namespace {

// Compares with featureReportStatusName, so both directions share one spelling and the match is
// exact, case included. A new status has to join this list as well as the switch, or rows that use
// it are rejected.
std::optional<FeatureReportStatus> statusFromText(const QString& text) {
  for (const auto status : {FeatureReportStatus::ready, FeatureReportStatus::inProgress, FeatureReportStatus::planned,
                            FeatureReportStatus::backgroundOnly}) {
    if (text == featureReportStatusName(status)) return status;
  }
  return std::nullopt;
}

QString withWebApp(QString text, const QString& phrase) { return text.replace(QStringLiteral("{webApp}"), phrase); }

// Reads a top row with allowChildren true and calls itself with false for the rows below, which
// ends the nesting at two levels. Title and status are required.
std::optional<FeatureReportEntry> readEntry(const QJsonObject& object, const QString& webApp, bool allowChildren) {
  const auto title = json_read::text(object, QStringLiteral("title"));
  const auto status = json_read::text(object, QStringLiteral("status"));
  if (!title || title->isEmpty() || !status) return std::nullopt;
  const auto parsedStatus = statusFromText(*status);
  if (!parsedStatus) return std::nullopt;
  FeatureReportEntry entry;
  entry.title = withWebApp(*title, webApp);
  entry.status = *parsedStatus;
  // A missing description is valid and stays nullopt. Once the key is there it must hold non-empty
  // text, so callers need not tell "none" from "empty".
  if (object.contains(QStringLiteral("description"))) {
    const auto description = json_read::text(object, QStringLiteral("description"));
    if (!description || description->isEmpty()) return std::nullopt;
    entry.description = withWebApp(*description, webApp);
  }
  if (object.contains(QStringLiteral("children"))) {
    // Child rows have no children of their own.
    if (!allowChildren) return std::nullopt;
    const auto children = json_read::array(object, QStringLiteral("children"));
    if (!children) return std::nullopt;
    for (const auto& child : *children) {
      if (!child.isObject()) return std::nullopt;
      auto read = readEntry(child.toObject(), webApp, false);
      if (!read) return std::nullopt;
      entry.children.append(std::move(*read));
    }
  }
  return entry;
}

std::optional<QList<FeatureReportPhase>> readTable(const QByteArray& text, const QString& webApp) {
  const auto root = json_read::parseObject(text);
  if (!root) return std::nullopt;
  const auto phases = json_read::array(*root, QStringLiteral("phases"));
  if (!phases) return std::nullopt;
  QList<FeatureReportPhase> result;
  for (const auto& value : *phases) {
    if (!value.isObject()) return std::nullopt;
    const auto object = value.toObject();
    const auto title = json_read::text(object, QStringLiteral("title"));
    const auto entries = json_read::array(object, QStringLiteral("entries"));
    if (!title || !entries) return std::nullopt;
    FeatureReportPhase phase{*title, {}};
    for (const auto& entry : *entries) {
      if (!entry.isObject()) return std::nullopt;
      auto read = readEntry(entry.toObject(), webApp, true);
      if (!read) return std::nullopt;
      phase.entries.append(std::move(*read));
    }
    result.append(std::move(phase));
  }
  return result;
}

}  // namespace

QString featureReportStatusName(FeatureReportStatus status) {
  switch (status) {
    case FeatureReportStatus::ready:
      return QStringLiteral("ready");
    case FeatureReportStatus::inProgress:
      return QStringLiteral("inProgress");
    case FeatureReportStatus::planned:
      return QStringLiteral("planned");
    case FeatureReportStatus::backgroundOnly:
      return QStringLiteral("backgroundOnly");
  }
  // Reached just when the value is none of the enumerators, such as a bad cast; the function still
  // needs a return there.
  return QStringLiteral("planned");
}

QString webAppPhrase(const QString& webAppBaseUrl) {
  const QString trimmed = webAppBaseUrl.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("the web app");
  // The host leaves out scheme, port and path: with port 8443 and path /start in the URL, the
  // phrase still ends in the bare host name.
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString host = url.host();
  // A value without a scheme ("app.example.com") reads as a path: name it as written.
  return QStringLiteral("the web app at ") + (host.isEmpty() ? trimmed : host);
}

std::optional<QList<FeatureReportPhase>> parseFeatureReport(const QByteArray& text, const QString& webAppBaseUrl) {
  // A JsonFormatError thrown while reading ends as the same nullopt as a failed check, so callers
  // have one kind of failure to handle.
  try {
    return readTable(text, webAppPhrase(webAppBaseUrl));
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

QList<FeatureReportPhase> builtInFeatureReport(const QString& webAppBaseUrl) {
  QFile file(QStringLiteral(":/feature_report/feature_report.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Built into the binary, so a failure here is a build fault: show nothing rather than crash.
  return parseFeatureReport(file.readAll(), webAppBaseUrl).value_or(QList<FeatureReportPhase>{});
}

}  // namespace lk::settings
