#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace lk::settings {

// The built-in table for the screen: phases of {title, entries}, entries of
// {title, status, description ("" for none), children}; the web-app row names
// webAppBaseUrl (the page hands in LarkspenApp's).
class FeatureReportTable : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString webAppBaseUrl READ webAppBaseUrl WRITE setWebAppBaseUrl NOTIFY phasesChanged)
  Q_PROPERTY(QVariantList phases READ phases NOTIFY phasesChanged)

public:
  explicit FeatureReportTable(QObject* parent = nullptr);
  QString webAppBaseUrl() const { return webAppBaseUrl_; }
  void setWebAppBaseUrl(const QString& url);
  QVariantList phases() const { return phases_; }

signals:
  void phasesChanged();

private:
  void rebuild();

  QString webAppBaseUrl_;
  QVariantList phases_;
};

}  // namespace lk::settings
