#include "features/files/save/picker_requests.h"

#include <QVariantMap>

#include <utility>

namespace lk {

PickerRequests::~PickerRequests() {
  for (const auto& waiter : std::as_const(directories_)) waiter->set(std::nullopt);
  for (const auto& waiter : std::as_const(files_)) waiter->set(QStringList());
}

QCoro::Task<std::optional<QString>> PickerRequests::pickDirectory() {
  if (!isSignalConnected(QMetaMethod::fromSignal(&PickerRequests::directoryRequested))) co_return std::nullopt;
  const int id = ++next_;
  auto answer = Pending<std::optional<QString>>::create();
  directories_.insert(id, answer);
  emit directoryRequested(id);
  std::optional<QString> path = co_await *answer;
  co_return path;
}

QCoro::Task<QStringList> PickerRequests::pickFiles() {
  if (!isSignalConnected(QMetaMethod::fromSignal(&PickerRequests::filesRequested))) co_return QStringList();
  const int id = ++next_;
  auto answer = Pending<QStringList>::create();
  files_.insert(id, answer);
  emit filesRequested(id);
  QStringList paths = co_await *answer;
  co_return paths;
}

void PickerRequests::answerDirectory(int id, const QVariant& path) {
  std::shared_ptr<Pending<std::optional<QString>>> waiter = directories_.take(id);
  if (!waiter) return;
  const QString text = path.isNull() ? QString() : path.toString();
  waiter->set(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void PickerRequests::answerFiles(int id, const QVariantList& files) {
  std::shared_ptr<Pending<QStringList>> waiter = files_.take(id);
  if (!waiter) return;
  QStringList paths;
  for (const QVariant& file : files) {
    const QString path = file.canConvert<QVariantMap>() && file.toMap().contains(QStringLiteral("path"))
                             ? file.toMap().value(QStringLiteral("path")).toString()
                             : file.toString();
    if (!path.isEmpty()) paths << path;
  }
  waiter->set(std::move(paths));
}

}  // namespace lk
