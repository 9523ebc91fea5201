#pragma once

#include <QString>

#include <functional>

namespace lk {

// One change below a watched folder: the absolute path of the item (a move: its
// source path), or lost events (the kernel's queue overflowed, or a folder could not
// get a watch), after which anything below the folder may have changed.
struct FolderWatchEvent {
  QString path;  // empty for lost events
  bool lost = false;
};

// Recursive change notifications of a folder tree. Events go to the listener on the
// event loop of the thread that started it; stopped by destruction.
class FolderWatchSource {
public:
  using Listener = std::function<void(const FolderWatchEvent&)>;
  virtual ~FolderWatchSource() = default;
  // Watches root and everything below it for creation, change, deletion and moves;
  // false when it cannot start.
  virtual bool start(const QString& root, Listener listener) = 0;
};

}  // namespace lk
