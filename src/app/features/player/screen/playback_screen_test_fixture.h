#pragma once

// The shared inputs of a playing screen as functions that record what they are asked:
// the viewer scope, a window that records open failures, the hand-over, the offline
// copies and each NAS's token.

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_exception.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/player/screen/playback_screen_deps.h"
#include "features/viewer/viewer_error.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

inline FileEntry screenFile(const QString& id, const QString& name, const QString& parent = "folder-1",
                            qint64 size = 100) {
  FileEntry entry;
  entry.id = id;
  entry.name = name;
  entry.parentId = parent;
  entry.sizeBytes = size;
  return entry;
}

// Records what reaches the window; only the failure snack bar matters here.
class RecordingCaller : public OpenCaller {
public:
  QStringList failures;
  bool mounted() const override { return true; }
  QCoro::Task<std::optional<OpenAction>> showFallbackSheet(bool, QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<DesktopApp>> chooseApp(QList<DesktopApp>) override { co_return std::nullopt; }
  std::shared_ptr<OpenProgress> showProgress(QString, QString, std::function<void()>) override { return nullptr; }
  void pushViewer(OpenKind, QString) override {}
  void showOpenFailed(QString text) override { failures << text; }
  void leaveViewer() override {}
};

class PlaybackScreenFakes {
public:
  // NAS files are never fetched: the scope holds them. The content URL tells the NAS
  // apart by its port.
  void fillPlaybackDeps(PlaybackScreenDeps& deps, bool installedApps) {
    deps.scope = &scope;
    deps.fetch = [](QString fileId, std::optional<QString>) -> QCoro::Task<FileEntry> {
      throw ApiException("FILE_NOT_FOUND", fileId);
      co_return FileEntry{};
    };
    deps.opensInInstalledApp = installedApps;
    deps.release = [this](QString address) { return record(&released, std::move(address)); };
    deps.caller = &caller;
    deps.openOnComputerAndLeave = [this](OpenCaller&, FileEntry entry) { return record(&handedOver, entry.name); };
    deps.playsHere = [this](FileEntry entry) { return playsHere(std::move(entry)); };
    deps.offlinePath = [this](QString, QString) { return offlineCopyOf(); };
    deps.contentUrl = [](std::optional<QString> nasId, FileEntry entry) {
      return QUrl(QStringLiteral("http://127.0.0.1:8%1/api/v1/files/%2/content")
                      .arg(nasId ? QStringLiteral("002") : QStringLiteral("001"), entry.id));
    };
    deps.accessToken = [this](std::optional<QString> nasId) { return tokenOf(std::move(nasId)); };
  }
  QCoro::Task<void> record(QStringList* into, QString value) {
    into->append(value);
    co_return;
  }
  QCoro::Task<bool> playsHere(FileEntry entry) {
    askedHere << entry.name;
    co_return thisProgramPlays;
  }
  QCoro::Task<std::optional<QString>> offlineCopyOf() {
    if (offline && !offlineCopy) throw NotAvailableOfflineException("not kept");
    co_return offline ? offlineCopy : std::nullopt;
  }
  QCoro::Task<std::optional<QString>> tokenOf(std::optional<QString> nasId) {
    co_return tokens.value(nasId.value_or(QStringLiteral("active")));
  }

  VirtualTimerSource timers;
  ViewerScopeController scope;
  RecordingCaller caller;
  QStringList released, handedOver, askedHere;
  // The installed application that would receive a handed-over file is this program.
  bool thisProgramPlays = false;
  bool offline = false;
  std::optional<QString> offlineCopy;
  QHash<QString, QString> tokens{{"active", "tok-active"}, {"nas-2", "tok-2"}};
};

}  // namespace lk::test
