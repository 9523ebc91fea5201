#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "features/files/files_repository.h"
#include "features/open/cache/open_cache_service.h"
#include "features/viewer/viewer_error.h"

// Small steps the open feature's wiring and the PDF viewer's wiring share.
namespace lk::open_steps {

inline QCoro::Task<QString> handoffLinkOf(std::shared_ptr<FilesRepository> repository, QString id,
                                          std::optional<QString> nasId) {
  const HandoffUrl link = co_await repository->handoff(std::move(id), std::move(nasId));
  co_return link.url;
}

// The service stays alive for the download even when a new one replaces it.
inline QCoro::Task<QString> fetchKeeping(std::shared_ptr<OpenCacheService> cache, FileEntry entry,
                                         OpenCacheCancel cancel, std::optional<QString> nasId,
                                         OpenCacheService::ProgressListener listener) {
  QString path = co_await cache->fetch(std::move(entry), std::move(cancel), std::move(nasId), std::move(listener));
  co_return path;
}

// Online: no local copy is used. Offline: the kept copy, or the file is out of reach.
inline QCoro::Task<std::optional<QString>> localCopyWhile(bool offline, std::optional<QString> copy, QString name) {
  if (!offline) co_return std::nullopt;
  if (!copy) throw NotAvailableOfflineException(("not available offline: " + name).toStdString());
  co_return copy;
}

inline QCoro::Task<void> savedBySeam() { co_return; }

}  // namespace lk::open_steps
