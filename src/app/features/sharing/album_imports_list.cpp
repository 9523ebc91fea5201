/*
 * Loads the import jobs and publishes them with a status through changed(). Every load takes a new
 * run number, and only the latest may store its result.
 */
#include "features/sharing/album_imports_list.h"

#include <utility>

#include "core/utils/json/json_read.h"
#include "features/sharing/album_import_repository.h"

namespace lk {

AlbumImportsList::AlbumImportsList(std::shared_ptr<AlbumImportRepository> repository)
    : repository_(std::move(repository)) {
  reload();
}

QString AlbumImportsList::errorText() const { return error_ ? albumImportErrorCopy(error_) : QString(); }

void AlbumImportsList::reload() { scope_.start(load()); }

QCoro::Task<void> AlbumImportsList::load() {
  const int run = ++run_;
  // The status starts as loading, so the first load, begun in the constructor, skips this signal.
  if (status_ != Status::loading) {
    status_ = Status::loading;
    emit changed();
  }
  std::shared_ptr<AlbumImportRepository> repository = repository_;
  std::exception_ptr failure;
  QList<AlbumImport> jobs;
  try {
    jobs = co_await scope_(repository->list());
  } catch (const RecoverableError&) {
    failure = std::current_exception();
  } catch (const JsonFormatError&) {
    failure = std::current_exception();
  }
  // Run 1 that finds run_ at 2 has been overtaken and leaves without a trace.
  if (run != run_) co_return;
  if (failure) {
    error_ = failure;
    status_ = Status::failed;
  } else {
    error_ = nullptr;
    jobs_ = std::move(jobs);
    status_ = Status::ready;
  }
  emit changed();
}

}  // namespace lk
