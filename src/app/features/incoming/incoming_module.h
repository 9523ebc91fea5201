#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/incoming/incoming_files.h"

namespace lk {

class MethodChannel;
class LocalOpenRegistry;
class IncomingChannel;
class IncomingFilesListener;
class IncomingNavigator;

// What the incoming files take: the graph's larkspen/incoming channel, the open
// feature's registry of handed-over files, and the router's side of a batch.
struct IncomingDeps {
  // The channel (made on first use) and the registry batches go through.
  std::function<MethodChannel&()> incomingChannel;
  std::function<LocalOpenRegistry&()> localOpenRegistry;
  // Whether videos, audio and PDFs go to installed applications (the types accepted).
  bool opensInInstalledApp = true;
  // The router's local-file screens and a push, and the root window's refusal dialog.
  std::function<void()> closeLocalScreens;
  std::function<void(const QString& route)> push;
  std::function<void(const QString& title, const QString& body)> refused;
};

// Builds the incoming files' objects on first use and owns them for the whole run.
class IncomingModule {
public:
  explicit IncomingModule(IncomingDeps deps);
  ~IncomingModule();

  // The queue of files the host hands over, the access-ended counter and the release
  // call. installIncomingFiles() puts the channel's handler in (once; the router's view
  // calls it after its first frame) and asks the host for what it queued; every batch
  // then goes through the local open registry to the router, refusals to the refused
  // callback. raiseWindow shows and focuses the window.
  IncomingFiles& incomingFiles();
  IncomingAccessEnded& incomingAccessEnded();
  IncomingRelease incomingRelease();
  void installIncomingFiles(std::function<QCoro::Task<void>()> raiseWindow);

private:
  QCoro::Task<void> installIncomingChannel();

  IncomingDeps deps_;
  // incoming files (the channel's handler goes before the queue it fills)
  std::unique_ptr<IncomingFiles> incomingFiles_;
  std::unique_ptr<IncomingAccessEnded> incomingAccessEnded_;
  std::unique_ptr<IncomingNavigator> incomingNavigator_;
  std::unique_ptr<IncomingFilesListener> incomingListener_;
  std::unique_ptr<IncomingChannel> incomingHandler_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
