#pragma once

#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// Deletes a signed-out account's namespace, or refuses with an error that says why
// (the logout data service's deleteNamespaceAfterLogout).
class OfflineNamespaceDeleter {
public:
  virtual ~OfflineNamespaceDeleter() = default;
  virtual QCoro::Task<void> deleteNamespaceAfterLogout(QString slug) = 0;
};

// Until the logout data service is there: every deletion is refused, so the
// namespace's files stay.
class RefusingNamespaceDeleter final : public OfflineNamespaceDeleter {
public:
  QCoro::Task<void> deleteNamespaceAfterLogout(QString slug) override {
    throw std::runtime_error(QStringLiteral("deleteNamespaceAfterLogout is not available in this build (\"%1\" kept)")
                                 .arg(slug)
                                 .toStdString());
    co_return;
  }
};

}  // namespace lk
