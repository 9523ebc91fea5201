#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include "core/files/file_entry.h"
#include "features/open/local/local_open_registry.h"

namespace lk {

// What a viewer route carries beside its file id: the files to page through, where to
// start, their NAS (none: the active one) and where local files lie. Immutable: every
// change makes a new one.
struct ViewerScope {
  QList<FileEntry> files;
  int index = 0;
  std::optional<QString> nasId;
  QHash<QString, LocalSource> localSources;
};

// Holds the last scope for the whole run: set before a viewer route is pushed, never
// cleared, so it outlives the viewer that used it.
class ViewerScopeController : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  const std::optional<ViewerScope>& scope() const { return scope_; }

  ViewerScope set(QList<FileEntry> files, int index, std::optional<QString> nasId = std::nullopt,
                  QHash<QString, LocalSource> localSources = {});
  // Replaces every file with the entry's id; publishes a new scope even when none
  // matched. Without a scope it does nothing.
  void replaceItem(const FileEntry& entry);

signals:
  void scopeChanged();

private:
  std::optional<ViewerScope> scope_;
};

// The scope's NAS when its files hold the id; a file outside the scope is always read
// from the active NAS.
std::optional<QString> scopedNasId(const std::optional<ViewerScope>& scope, const QString& fileId);
std::optional<LocalSource> localSourceIn(const std::optional<ViewerScope>& scope, const QString& fileId);
std::optional<QString> localPathIn(const std::optional<ViewerScope>& scope, const QString& fileId);

// The scope of a batch handed over by the operating system: its images from the first,
// and where every file of the batch lies.
ViewerScope setLocalBatchScope(ViewerScopeController& controller, const QList<FileEntry>& images,
                               const QHash<QString, LocalSource>& sources);

}  // namespace lk
