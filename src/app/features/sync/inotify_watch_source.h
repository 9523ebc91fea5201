#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "features/sync/folder_watch_source.h"

class QSocketNotifier;

namespace lk {

// Linux has no recursive watch: one inotify watch per folder (links not followed),
// the descriptor read through a QSocketNotifier. A folder created or moved in gets its
// watch and is listed at once, so what was made in it before the watch existed is
// reported too; a folder moved within the tree keeps its watches under the new path;
// one moved out loses them. A kernel queue overflow, and a watch the kernel refuses
// (ENOSPC at max_user_watches), deliver lost events.
class InotifyWatchSource final : public FolderWatchSource {
public:
  // The kernel calls, replaceable so that a test can refuse watches.
  struct Calls {
    std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;  // ::inotify_add_watch
  };

  InotifyWatchSource();
  explicit InotifyWatchSource(Calls calls);
  ~InotifyWatchSource() override;

  bool start(const QString& root, Listener listener) override;
  // Folders watched now.
  qsizetype watchCount() const { return folders_.size(); }

private:
  void readEvents();
  // Watches the folder and every folder below it; report: each item found is an event.
  void watchTree(const QString& folder, bool report);
  // followLink: for the root only, which may be a link to a folder.
  bool watchFolder(const QString& folder, bool followLink = false);
  void forgetTree(const QString& folder);
  void renameTree(const QString& from, const QString& to);
  void emitEvent(FolderWatchEvent event);

  Calls calls_;
  QString root_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QHash<int, QString> folders_;  // watch descriptor to folder path
  Listener listener_;
};

}  // namespace lk
