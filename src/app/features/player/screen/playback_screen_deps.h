#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "features/incoming/incoming_files.h"
#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_entry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

class OpenCaller;

// What a screen that plays one file (video, audio) reads besides its route's file id:
// the file's entry and scope, the hand-over to an installed application, and the
// three places the file can play from (its local source, an offline copy, its NAS).
struct PlaybackScreenDeps {
  ViewerScopeController* scope = nullptr;
  FileEntryFetch fetch;
  const LocalOpenRegistry* registry = nullptr;
  // Installed applications are preferred (the desktop): NAS files are handed over.
  bool opensInInstalledApp = true;
  IncomingRelease release;
  OpenCaller* caller = nullptr;
  std::function<QCoro::Task<void>(OpenCaller& caller, FileEntry entry)> openOnComputerAndLeave;
  // Whether a file to hand over plays here after all: the installed application that
  // would receive it is this program.
  std::function<QCoro::Task<bool>(FileEntry entry)> playsHere;
  // None while online; offline the kept copy's path, or NotAvailableOfflineException.
  std::function<QCoro::Task<std::optional<QString>>(QString fileId, QString fileName)> offlinePath;
  // The file's content URL on its NAS (none: the active one); throws without a session.
  std::function<QUrl(std::optional<QString> nasId, FileEntry entry)> contentUrl;
  // The access token of that NAS's own store; none when it holds none.
  std::function<QCoro::Task<std::optional<QString>>(std::optional<QString> nasId)> accessToken;
};

}  // namespace lk
