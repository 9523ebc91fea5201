#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

// Opens the makers' account-deletion web page for the account-deletion link. The
// opener is injectable (tests record the address); its result is not used.
class DeleteAccountLinkOpener : public QObject {
  Q_OBJECT
public:
  using Opener = std::function<QCoro::Task<bool>(QUrl address)>;

  DeleteAccountLinkOpener(QUrl address, Opener open, QObject* parent = nullptr);

  Q_INVOKABLE void open();

private:
  QUrl address_;
  Opener open_;
  TaskScope scope_;
};

}  // namespace lk
