#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/http/http_client.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/network/connection_profile.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/media/media_controller.h"
#include "features/media/media_nas_items.h"
#include "features/media/media_nas_gate.h"
#include "features/media/media_nas_sessions.h"
#include "features/media/media_repositories.h"
#include "features/media/retrying_value.h"

namespace lk {

class NoticeQueue;
class RealtimeSignals;

// A NAS client for the library's pictures and the NAS id their cache is scoped to
// (none: the active NAS). The client of a NAS without a session rejects every request.
struct MediaImageTarget {
  std::shared_ptr<HttpClient> client;
  std::optional<QString> nasId;
};

// What the media library is made from; the composition root fills it in.
struct MediaLibraryDeps {
  // The account card as last known (none while it loads or without one).
  std::function<std::optional<AccountCard>()> card;
  // The active NAS's main client, asked at each use.
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  std::function<QCoro::Task<NasPlaneResult>(CardNasEntry entry)> ensureSession;
  // Whether the device has a network.
  std::function<bool()> online;
  // The active NAS: the connection manager's profile and whether its transport is offline.
  std::function<std::optional<ConnectionProfile>()> activeProfile;
  std::function<bool()> transportOffline;
  // Whether this build has a P2P client.
  std::function<bool()> p2pAvailable;
  // Sets the viewers' scope: the files to page through, where to start, their NAS.
  std::function<void(QList<FileEntry> files, int index, std::optional<QString> nasId)> setViewerScope;
  RealtimeSignals* realtime = nullptr;
  TimerSource* timers = nullptr;
  // The window's notices: where the media tab's hearts report a refusal.
  NoticeQueue* notices = nullptr;
};

// The memories of the chosen NAS ("On this day"): fetched once per NAS choice and
// kept; only retry() fetches again. A failure retries by itself (loading stays on).
// Opening a memory scopes the viewers to every memory (photos and videos, in list
// order) from the tapped one.
class MediaMemories : public MediaNasItems {
  Q_OBJECT
  // The items as maps: id, name, file (the file record for tiles), video, yearsAgo.
  Q_PROPERTY(QVariantList items READ itemsForQml NOTIFY changed)
public:
  MediaMemories(Fetch fetch, Open open, TimerSource& timers, std::function<int()> currentYear,
                QObject* parent = nullptr);

  QVariantList itemsForQml() const;

private:
  std::function<int()> currentYear_;
};

// The label of a memory tile: how many years ago it was taken, by the year as the
// NAS wrote it. Above 1 "<n> years ago", else "1 year ago".
QString memoryYearsAgoLabel(const MediaItem& item, int currentYear);

// The media library of the account: which NAS the media section shows, the sessions
// to the other NAS devices, the clients, repositories and image targets per NAS, the
// media tab controller and the favourite-change signal.
//
// Screens of the media section use, per NAS id (none: the active NAS):
// - effectiveNasId(): the NAS shown; mediaRepositoryForNas(), mediaMetaRepositoryForNas(),
//   galleryRepositoryForNas(): its repositories (they throw the not-connected
//   ApiException when the NAS has no session; read them at each use);
// - imageTargetFor(): the client and cache scope of its pictures;
// - favouriteChanged(): post after the NAS accepted a change; listen and compare the
//   change's nasId with effectiveNasId() at that moment;
// - effectiveNasChanged / chosenNasChanged: start over on another NAS.
class MediaLibrary : public QObject {
  Q_OBJECT
  // The chosen NAS id ("" for none: the active NAS).
  Q_PROPERTY(QString chosenNasId READ chosenNasIdText WRITE setChosenNasIdText NOTIFY chosenNasChanged)
  // The NAS really shown ("" for the active NAS).
  Q_PROPERTY(QString effectiveNasId READ effectiveNasIdText NOTIFY effectiveNasChanged)
  Q_PROPERTY(bool isGuest READ isGuestShown NOTIFY effectiveNasChanged)
  Q_PROPERTY(lk::MediaNasGate gate READ gate NOTIFY gateChanged)
  Q_PROPERTY(lk::MediaMemories* memories READ memories CONSTANT)
  Q_PROPERTY(bool resumed READ resumed NOTIFY resumedChanged)
public:
  explicit MediaLibrary(MediaLibraryDeps deps, QObject* parent = nullptr);
  ~MediaLibrary() override;

  const std::optional<QString>& chosenNasId() const { return chosen_; }
  void setChosenNasId(const std::optional<QString>& nasId);
  std::optional<QString> effectiveNasId() const;

  // The client of that NAS; throws the not-connected ApiException without a usable session.
  std::shared_ptr<HttpClient> mediaDioFor(const std::optional<QString>& nasId);
  MediaImageTarget imageTargetFor(const std::optional<QString>& nasId);
  std::shared_ptr<MediaRepository> mediaRepositoryForNas(const std::optional<QString>& nasId);
  std::shared_ptr<MediaMetaRepository> mediaMetaRepositoryForNas(const std::optional<QString>& nasId);
  std::shared_ptr<GalleryRepository> galleryRepositoryForNas(const std::optional<QString>& nasId);
  bool isGuest(const std::optional<QString>& nasId) const;

  MediaNasSessions& sessions() { return *sessions_; }
  // The media tab list of the NAS shown (built on first use, again on a NAS choice).
  MediaController& mediaController();
  FavouriteChangedController& favouriteChanged() { return favourites_; }
  MediaMemories* memories();
  MediaNasGate gate() const;
  // The account card as last known, and whether the active NAS's transport is up.
  std::optional<AccountCard> card() const { return deps_.card ? deps_.card() : std::nullopt; }
  bool primaryOnline() const { return !deps_.transportOffline || !deps_.transportOffline(); }
  // Sets the viewers' scope to these files of the NAS shown.
  void setViewerScope(QList<FileEntry> files, int index) {
    if (deps_.setViewerScope) deps_.setViewerScope(std::move(files), index, effectiveNasId());
  }

  TimerSource& timers() const { return *deps_.timers; }
  bool online() const { return !deps_.online || deps_.online(); }

  // The application's lifecycle (resumed or in the background).
  bool resumed() const { return resumed_; }
  void setResumed(bool resumed);
  // The account card changed.
  void cardChanged();
  // The active NAS's connection or profile changed.
  void connectionChanged() { emit gateChanged(); }

signals:
  void chosenNasChanged();
  void effectiveNasChanged();
  void gateChanged();
  // imageTargetFor(effectiveNasId()) may give another client.
  void imageTargetChanged();
  void resumedChanged();
  // The session of that NAS has a new state (loading, a result).
  void sessionChanged(const QString& nasId);

private:
  QString chosenNasIdText() const { return chosen_.value_or(QString()); }
  void setChosenNasIdText(const QString& id) { setChosenNasId(id.isEmpty() ? std::nullopt : std::optional(id)); }
  QString effectiveNasIdText() const { return effectiveNasId().value_or(QString()); }
  bool isGuestShown() const { return isGuest(effectiveNasId()); }
  void followEffective();
  static QCoro::Task<QList<MediaItem>> fetchMemories(std::shared_ptr<GalleryRepository> repository);

  MediaLibraryDeps deps_;
  std::optional<QString> chosen_;
  std::optional<QString> lastEffective_;
  bool resumed_ = true;
  std::shared_ptr<HttpClient> notConnected_;
  std::unique_ptr<MediaNasSessions> sessions_;
  FavouriteChangedController favourites_;
  std::unique_ptr<MediaController> controller_;
  std::unique_ptr<MediaMemories> memories_;
  TaskScope scope_;
};

}  // namespace lk
