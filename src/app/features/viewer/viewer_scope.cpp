/*
 * Stores the current viewer scope and answers questions about it. Each change builds a whole new
 * scope and then emits scopeChanged, so listeners read the new value. The free functions work on
 * any optional scope and give none when it is missing.
 */
#include "features/viewer/viewer_scope.h"

namespace lk {

ViewerScope ViewerScopeController::set(QList<FileEntry> files, int index, std::optional<QString> nasId,
                                       QHash<QString, LocalSource> localSources) {
  scope_ = ViewerScope{std::move(files), index, std::move(nasId), std::move(localSources)};
  emit scopeChanged();
  return *scope_;
}

void ViewerScopeController::replaceItem(const FileEntry& entry) {
  if (!scope_) return;
  QList<FileEntry> files = scope_->files;
  // There is no early exit, since one id may stand in the list more than once.
  for (FileEntry& file : files) {
    if (file.id == entry.id) file = entry;
  }
  scope_ = ViewerScope{std::move(files), scope_->index, scope_->nasId, scope_->localSources};
  emit scopeChanged();
}

std::optional<QString> scopedNasId(const std::optional<ViewerScope>& scope, const QString& fileId) {
  if (!scope) return std::nullopt;
  for (const FileEntry& file : scope->files) {
    // A match in a scope without a NAS also gives none, so callers cannot tell it from a file
    // outside the scope; both mean the active NAS.
    if (file.id == fileId) return scope->nasId;
  }
  return std::nullopt;
}

std::optional<LocalSource> localSourceIn(const std::optional<ViewerScope>& scope, const QString& fileId) {
  if (!scope) return std::nullopt;
  const auto found = scope->localSources.constFind(fileId);
  if (found == scope->localSources.cend()) return std::nullopt;
  return *found;
}

std::optional<QString> localPathIn(const std::optional<ViewerScope>& scope, const QString& fileId) {
  const std::optional<LocalSource> source = localSourceIn(scope, fileId);
  if (!source) return std::nullopt;
  // A known source may still have no path, for instance one that holds only a content URL, and
  // then this is none too.
  return source->path;
}

ViewerScope setLocalBatchScope(ViewerScopeController& controller, const QList<FileEntry>& images,
                               const QHash<QString, LocalSource>& sources) {
  return controller.set(images, 0, std::nullopt, sources);
}

}  // namespace lk
