#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/channels/desktop_open_api.h"
#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/open/cache/open_cache_service.h"
#include "features/open/external_opener.h"
#include "features/open/open_target.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// The download dialog of a PDF on its way to an application of this computer.
class OpenProgress {
public:
  virtual ~OpenProgress() = default;
  // none: a spinner.
  virtual void setFraction(std::optional<double> fraction) = 0;
  virtual bool isActive() const = 0;
  virtual void close() = 0;
};

// The page that asked for an open: whether it is still shown, and the sheets, the
// chooser and the dialog it can show.
class OpenCaller {
public:
  virtual ~OpenCaller() = default;
  virtual bool mounted() const = 0;
  // none: dismissed.
  virtual QCoro::Task<std::optional<OpenAction>> showFallbackSheet(bool browserOffered, QString message) = 0;
  // none: dismissed.
  virtual QCoro::Task<std::optional<DesktopApp>> chooseApp(QList<DesktopApp> apps) = 0;
  // The caller keeps the dialog while it is shown; the dispatcher holds it weakly.
  virtual std::shared_ptr<OpenProgress> showProgress(QString title, QString message, std::function<void()> cancel) = 0;
  // Pushes the in-app viewer of the kind for the file id.
  virtual void pushViewer(OpenKind kind, QString fileId) = 0;
  // Clears the snack bars and shows this one, not kept after its time.
  virtual void showOpenFailed(QString text) = 0;
  // A viewer's way out after a hand-over: pop when something can pop, else "/files".
  virtual void leaveViewer() = 0;
};

namespace open_texts {
inline constexpr const char* kSaveInstead = "Larkspen could not open this file here. Save it to your device instead.";
inline constexpr const char* kSaveWhenReachable =
    "Larkspen could not open this file here. You can save it to your device when your NAS is reachable.";
inline constexpr const char* kNoAppOpened =
    "No app on this computer opened this file. Open it in your browser or save it to your device.";
inline constexpr const char* kNoAppByLink =
    "No app on this computer can open this file. Open it in your browser or save it to your device.";
inline constexpr const char* kNoAppPdf = "No app on this computer can open this file. Save it to your device instead.";
inline constexpr const char* kNoAppLocal =
    "No app on this computer can open this file. You can save it to your device when your NAS is reachable.";
inline constexpr const char* kTooLarge =
    "This file is too large to open directly (over 512 MB). Save it to your device instead.";
inline constexpr const char* kNotAPdf = "This file is not a PDF, so it was not opened. Save it to your device instead.";
inline constexpr const char* kSheetTitle = "Could not open here";
inline constexpr const char* kOpenInBrowser = "Open in browser";
inline constexpr const char* kSaveToDevice = "Save to device";
inline constexpr const char* kChooserTitle = "Open with";
inline constexpr const char* kUsualApp = "The usual app for this file";
inline constexpr const char* kInstalledApp = "Installed on this computer";
inline constexpr const char* kDownloading = "Downloading so it can open on this computer";
}  // namespace open_texts

QString openFailedText(const QString& name);
QString browserDidNotOpenText(const QString& name);

// The browser's launcher answered false.
class OpenStateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The viewer scope for an in-app viewer of entry opened from listing: the listing with
// the entry's first position (0 when absent), or the entry alone when the listing is
// empty.
struct ListingScope {
  QList<FileEntry> files;
  int index = 0;
};
ListingScope listingScopeFor(const QList<FileEntry>& listing, const FileEntry& entry);

struct OpenDispatcherDeps {
  ExternalOpener* opener = nullptr;
  std::function<QCoro::Task<QList<DesktopApp>>(QString mime, bool byLink)> listApps;
  std::function<QCoro::Task<bool>(DesktopApp app, QString url, QString mime)> openInApp;
  // The NAS hand-off link's URL.
  using HandoffFn = std::function<QCoro::Task<QString>(QString id, std::optional<QString> nasId)>;
  HandoffFn handoff;
  std::function<QList<FileEntry>()> listing;
  ViewerScopeController* scope = nullptr;
  // Reports its own outcome; never fails towards the dispatcher.
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId)> saveToDevice;
  std::function<bool()> opensInInstalledApp;
  std::function<QCoro::Task<QString>(FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                                     OpenCacheService::ProgressListener listener)>
      fetchToCache;
  std::function<QCoro::Task<bool>(QString url)> launchUrl;
  // The offline copy's path while the NAS is unreachable; none when online.
  std::function<QCoro::Task<std::optional<QString>>(FileEntry entry)> localCopy;
};

// Decides where a NAS file opens: an in-app viewer, an application of this computer
// (a local copy, a PDF through the open cache, or a hand-off link), the browser, or
// the fallback sheet that offers saving it. Holds no state of its own.
class OpenDispatcher {
public:
  explicit OpenDispatcher(OpenDispatcherDeps deps) : deps_(std::move(deps)) {}

  QCoro::Task<OpenAction> open(OpenCaller& caller, FileEntry entry);
  QCoro::Task<OpenAction> openWith(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId = {});
  QCoro::Task<OpenAction> openDirect(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId = {});

  // The file browser's open: a file of another NAS than the active one (browseNasId)
  // is only saved. Every failure becomes "Could not open <name>" while the page lives.
  QCoro::Task<void> openFileWithFeedback(OpenCaller& caller, FileEntry entry, std::optional<QString> browseNasId);
  // The file browser's "Open with", on the NAS it browses.
  QCoro::Task<void> openWithFeedback(OpenCaller& caller, FileEntry entry, std::optional<QString> browseNasId);
  // A viewer hands its file to this computer and leaves; failures reach the viewer.
  QCoro::Task<void> openOnComputerAndLeave(OpenCaller& caller, FileEntry entry);
  // A video or audio file that would go to the installed application, where that
  // application is this program: it plays in the in-app player instead.
  QCoro::Task<bool> playsHere(FileEntry entry);

private:
  using BrowserUrl = std::function<QCoro::Task<QString>()>;

  void route(OpenCaller& caller, const FileEntry& entry, OpenKind kind);
  QCoro::Task<OpenAction> openLocalFile(OpenCaller& caller, FileEntry entry, QString path, QString mime,
                                        std::optional<QString> nasId, std::optional<DesktopApp> picked = {});
  QCoro::Task<OpenAction> openPdf(OpenCaller& caller, FileEntry entry, QString mime, std::optional<QString> nasId,
                                  std::optional<DesktopApp> picked = {});
  QCoro::Task<QString> fetchWithProgress(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId);
  QCoro::Task<OpenAction> openStreamed(OpenCaller& caller, FileEntry entry, QString mime, std::optional<QString> nasId,
                                       std::optional<DesktopApp> picked = {});
  QCoro::Task<OpenAction> openInPickedApp(OpenCaller& caller, FileEntry entry, QString mime,
                                          std::optional<QString> nasId);
  QCoro::Task<OpenAction> desktopSheet(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId,
                                       QString message, BrowserUrl browserUrl = {});
  QCoro::Task<void> openInBrowser(FileEntry entry, std::optional<QString> nasId);
  QCoro::Task<void> launchBrowser(FileEntry entry, QString url);
  QCoro::Task<bool> start(QString url, QString mime, std::optional<DesktopApp> picked);
  QCoro::Task<OpenAction> saved(FileEntry entry, std::optional<QString> nasId);
  BrowserUrl freshLink(const FileEntry& entry, const std::optional<QString>& nasId);

  OpenDispatcherDeps deps_;
  TaskScope scope_;
};

}  // namespace lk
