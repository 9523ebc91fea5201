#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

#include "core/utils/shell/extra_licenses.h"

namespace lk {

// A third-party library this build links and the Debian package whose copyright file
// carries its licence.
struct LinkedLibrary {
  QString name;
  QString package;
};

// Every library the application links directly, by name.
const QList<LinkedLibrary>& linkedLibraries();

// "<docRoot>/<package>/copyright" read now (at most 1 MiB), or one plain line saying
// why there is none.
QString debianCopyrightText(const QString& docRoot, const QString& package);

// The licence page: the linked libraries (their texts read from the system when an
// entry is opened), then the notices registered at start.
class OpenSourceLicencesModel : public QObject {
  Q_OBJECT
  // [{ title, subtitle }] in page order.
  Q_PROPERTY(QVariantList entries READ entries CONSTANT)

public:
  struct Deps {
    QString docRoot = QStringLiteral("/usr/share/doc");
    QList<LinkedLibrary> libraries = linkedLibraries();
    // Adds the registry's notices (read when the page opens); one that fails leaves
    // those added before it.
    std::function<void(std::vector<LicenseEntry>& out)> notices;
  };

  explicit OpenSourceLicencesModel(Deps deps, QObject* parent = nullptr);
  ~OpenSourceLicencesModel() override;

  QVariantList entries() const;
  // The whole text of one entry.
  Q_INVOKABLE QString textOf(int index) const;

private:
  Deps deps_;
  std::vector<LicenseEntry> notices_;
};

}  // namespace lk
