/*
 * Turns the host's picker dialogs into calls that C++ can await. Each pick takes the next id,
 * stores a Pending under it, emits a request signal and suspends until the answer call with the
 * same id sets the Pending. Folder and image picks share paths_ and one answer path, while file
 * picks have their own table.
 */
#include "features/files/save/picker_requests.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>

#include <utility>

namespace lk {

// Gives each pick still waiting the cancelled result, so that its caller is not left suspended for
// good.
PickerRequests::~PickerRequests() {
  for (const auto& waiter : std::as_const(paths_)) waiter->set(std::nullopt);
  for (const auto& waiter : std::as_const(files_)) waiter->set(QStringList());
}

namespace {

// A file as the host hands it: a path, or { path, name }.
QString pathOf(const QVariant& file) {
  if (file.isNull()) return {};
  return file.canConvert<QVariantMap>() && file.toMap().contains(QStringLiteral("path"))
             ? file.toMap().value(QStringLiteral("path")).toString()
             : file.toString();
}

}  // namespace

QCoro::Task<std::optional<QString>> PickerRequests::pickPath(void (PickerRequests::*request)(int)) {
  // With no listener nobody would ever answer, and the await below would not end.
  if (!isSignalConnected(QMetaMethod::fromSignal(request))) co_return std::nullopt;
  const int id = ++next_;
  auto answer = Pending<std::optional<QString>>::create();
  // Stored before the signal goes out, because a directly connected host may answer while the emit
  // is still running.
  paths_.insert(id, answer);
  emit(this->*request)(id);
  // The destructor can be what ends this wait, so no member may be touched after it.
  std::optional<QString> path = co_await *answer;
  co_return path;
}

QCoro::Task<std::optional<QString>> PickerRequests::pickDirectory() {
  return pickPath(&PickerRequests::directoryRequested);
}

QCoro::Task<std::optional<QString>> PickerRequests::pickDirectory(QString acceptLabel) {
  // Checked here as well: pickPath would return without taking an id, and the label would stay
  // behind for a later pick to show.
  if (!isSignalConnected(QMetaMethod::fromSignal(&PickerRequests::directoryRequested))) co_return std::nullopt;
  // With next_ at 4 the label goes under 5, the id pickPath's ++next_ then gives. It must be there
  // before the signal, as the host may ask for it in its handler.
  labels_.insert(next_ + 1, acceptLabel);  // the id pickPath takes
  std::optional<QString> path = co_await pickPath(&PickerRequests::directoryRequested);
  co_return path;
}

QCoro::Task<std::optional<QString>> PickerRequests::pickImage() { return pickPath(&PickerRequests::imageRequested); }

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
  // take removes the waiter, so a second answer with the same id finds none and is ignored.
  std::shared_ptr<Pending<std::optional<QString>>> waiter = paths_.take(id);
  labels_.remove(id);
  if (!waiter) return;
  const QString text = pathOf(path);
  waiter->set(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void PickerRequests::answerImage(int id, const QVariant& file) { answerDirectory(id, file); }

QString PickerRequests::startFolder(bool saving) const {
  if (saving) {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  }
  return QDir::homePath();
}

bool PickerRequests::canSaveIn(const QString& folder) const {
  const QFileInfo info(folder);
  return !folder.isEmpty() && info.isDir() && info.isWritable();
}

void PickerRequests::answerFiles(int id, const QVariantList& files) {
  std::shared_ptr<Pending<QStringList>> waiter = files_.take(id);
  if (!waiter) return;
  QStringList paths;
  for (const QVariant& file : files) {
    const QString path = pathOf(file);
    if (!path.isEmpty()) paths << path;
  }
  waiter->set(std::move(paths));
}

}  // namespace lk
