#pragma once

#include <QHash>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"

namespace lk {

// The native pickers as C++ awaits them: each pick asks whoever hosts the dialogs
// (the root window answers a request signal with the matching answer call); with no
// host, or once this is gone, the answer is none.
class PickerRequests : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~PickerRequests() override;

  // The folder picker ("Save here"): the chosen folder's path; none when cancelled.
  QCoro::Task<std::optional<QString>> pickDirectory();
  // The multi-file picker: the chosen files' paths; empty when cancelled.
  QCoro::Task<QStringList> pickFiles();

  // The host's answers: a path (null or empty: cancelled); a list of paths or of
  // { path, name } (empty: cancelled).
  Q_INVOKABLE void answerDirectory(int id, const QVariant& path);
  Q_INVOKABLE void answerFiles(int id, const QVariantList& files);

signals:
  void directoryRequested(int id);
  void filesRequested(int id);

private:
  QHash<int, std::shared_ptr<Pending<std::optional<QString>>>> directories_;
  QHash<int, std::shared_ptr<Pending<QStringList>>> files_;
  int next_ = 0;
};

}  // namespace lk
