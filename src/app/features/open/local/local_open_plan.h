#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "features/open/local/local_open_registry.h"
#include "features/open/open_target.h"

namespace lk {

// One viewer to open for a local file: its kind (never none) and its entry id.
struct LocalViewerStep {
  OpenKind kind = OpenKind::image;
  QString fileId;

  bool operator==(const LocalViewerStep&) const = default;
};

// What the local-file screen does with its batch: the images go to one image viewer
// (first step, when there is one), every other file gets its own viewer in batch order.
struct LocalOpenPlan {
  QList<FileEntry> images;
  // Every viewable session of the batch by entry id, images or not.
  QHash<QString, LocalSource> sources;
  QList<LocalViewerStep> steps;

  bool isEmpty() const { return steps.isEmpty(); }
};

// Sessions of kind none are dropped; an empty plan means the placeholder.
LocalOpenPlan planLocalOpen(const QList<LocalOpenSession>& sessions);

}  // namespace lk
