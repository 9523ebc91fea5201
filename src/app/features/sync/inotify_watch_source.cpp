#include "features/sync/inotify_watch_source.h"

#include <QFile>
#include <QList>
#include <QSocketNotifier>

#include <sys/inotify.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>

namespace lk {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::size_t kReadBytes = 64 * 1024;

bool isUnder(const QString& path, const QString& folder) {
  return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/');
}

}  // namespace

InotifyWatchSource::InotifyWatchSource() : InotifyWatchSource(Calls{}) {}

InotifyWatchSource::InotifyWatchSource(Calls calls) : calls_(std::move(calls)) {
  if (!calls_.addWatch)
    calls_.addWatch = [](int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); };
}

InotifyWatchSource::~InotifyWatchSource() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool InotifyWatchSource::start(const QString& root, Listener listener) {
  if (fd_ >= 0) return false;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  root_ = root;
  // No listener yet: a root that gets no watch is a failure to start, not lost events.
  // The root itself may be a link to a folder (as the indexer takes it); nothing below is followed.
  if (!watchFolder(root, true)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  listener_ = std::move(listener);
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
  watchTree(root, false);
  return true;
}

bool InotifyWatchSource::watchFolder(const QString& folder, bool followLink) {
  const std::uint32_t mask = followLink ? kFolderMask & ~std::uint32_t(IN_DONT_FOLLOW) : kFolderMask;
  const int wd = calls_.addWatch(fd_, QFile::encodeName(folder).constData(), mask);
  if (wd >= 0) {
    folders_.insert(wd, folder);
    return true;
  }
  // Out of watches: what happens below that folder goes unseen, so say events were lost.
  if (errno == ENOSPC) emitEvent(FolderWatchEvent{QString(), true});
  return false;
}

void InotifyWatchSource::watchTree(const QString& folder, bool report) {
  namespace fs = std::filesystem;
  if (report && !watchFolder(folder)) return;
  std::error_code error;
  fs::recursive_directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()),
                                      fs::directory_options::skip_permission_denied, error);
  // A folder gone again, or unreadable: its own events still come, nothing more to do.
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    const bool isFolder = it->symlink_status(typeError).type() == fs::file_type::directory;
    const QString path = QFile::decodeName(QByteArray::fromStdString(it->path().native()));
    if (isFolder && !watchFolder(path)) it.disable_recursion_pending();
    if (report) emitEvent(FolderWatchEvent{path, false});
  }
}

void InotifyWatchSource::forgetTree(const QString& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (isUnder(*it, folder)) {
      ::inotify_rm_watch(fd_, it.key());
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyWatchSource::renameTree(const QString& from, const QString& to) {
  for (QString& path : folders_)
    if (isUnder(path, from)) path = to + path.mid(from.size());
}

void InotifyWatchSource::emitEvent(FolderWatchEvent event) {
  if (listener_) listener_(event);
}

void InotifyWatchSource::readEvents() {
  alignas(inotify_event) char buffer[kReadBytes];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: all read
    struct Moved {
      std::uint32_t cookie;
      QString path;
      bool folder;
    };
    QList<Moved> movedFrom;  // of this read, not yet paired with their destination
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        emitEvent(FolderWatchEvent{QString(), true});
        continue;
      }
      const auto folder = folders_.constFind(event->wd);
      if (folder == folders_.constEnd()) continue;
      if (event->mask & IN_IGNORED) {
        folders_.remove(event->wd);
        continue;
      }
      // A folder's own move or deletion is its parent's event too; only the root's is news.
      if ((event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) && *folder != root_) continue;
      // A root given with a trailing "/" ("/" itself too) takes no second one.
      const QString parent = folder->endsWith(u'/') ? *folder : *folder + u'/';
      const QString path = event->len > 0 ? parent + QFile::decodeName(QByteArray(event->name)) : *folder;
      const bool isFolder = (event->mask & IN_ISDIR) != 0;
      if (event->mask & IN_MOVED_FROM) {
        movedFrom.append(Moved{event->cookie, path, isFolder});
        emitEvent(FolderWatchEvent{path, false});  // a move is recorded under its source
        continue;
      }
      if (event->mask & IN_MOVED_TO) {
        qsizetype pair = -1;
        for (qsizetype i = 0; i < movedFrom.size() && pair < 0; ++i)
          if (movedFrom[i].cookie == event->cookie) pair = i;
        if (pair >= 0) {
          // Moved within the tree: the watches follow the folders; only their paths change.
          if (isFolder) renameTree(movedFrom[pair].path, path);
          movedFrom.removeAt(pair);
          continue;
        }
        emitEvent(FolderWatchEvent{path, false});
        if (isFolder) watchTree(path, true);
        continue;
      }
      emitEvent(FolderWatchEvent{path, false});
      if ((event->mask & IN_CREATE) && isFolder) watchTree(path, true);
    }
    // Moved out of the tree: its watches would report paths that are no longer there.
    for (const Moved& gone : movedFrom)
      if (gone.folder) forgetTree(gone.path);
  }
}

}  // namespace lk
