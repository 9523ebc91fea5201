/*
 * Decides which NAS the media section shows and supplies the clients, repositories, picture
 * targets, tab list and memories for it. A new choice or card runs through followEffective(),
 * which has the session watched and signals when the effective id has moved. Clients come from the
 * sessions through mediaDioFor(), and the tab list and the memories are built on first use and ask
 * for theirs at each fetch. Callbacks that reach back into the library check a TaskScope life
 * first.
 */
#include "features/media/media_library.h"

#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "core/api/api_exception.h"
#include "features/media/exif_rows.h"
#include "features/media/media_nas_choice.h"

namespace lk {

QString memoryYearsAgoLabel(const MediaItem& item, int currentYear) {
  const int years = currentYear - item.effectiveYear;
  // In 2025 an item of 2023 gives "2 years ago" and one of 2024 "1 year ago"; a difference of zero
  // or less also gives the latter.
  return years > 1 ? QString::number(years) + QStringLiteral(" years ago") : QStringLiteral("1 year ago");
}

MediaMemories::MediaMemories(Fetch fetch, Open open, TimerSource& timers, std::function<int()> currentYear,
                             QObject* parent)
    : MediaNasItems(std::move(fetch), std::move(open), timers, parent), currentYear_(std::move(currentYear)) {}

QVariantList MediaMemories::itemsForQml() const {
  QVariantList out;
  const int year = currentYear_();
  for (const MediaItem& item : items()) {
    QVariantMap map;
    map.insert(QStringLiteral("id"), item.file.id);
    map.insert(QStringLiteral("file"), QVariant::fromValue(item.file));
    map.insert(QStringLiteral("video"), item.isVideo());
    map.insert(QStringLiteral("yearsAgo"), memoryYearsAgoLabel(item, year));
    map.insert(QStringLiteral("name"), item.file.name);
    map.insert(QStringLiteral("exif"), exifForQml(item.exif));
    out.append(map);
  }
  return out;
}

MediaLibrary::MediaLibrary(MediaLibraryDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // The timers are dereferenced here, so the deps must carry them although the field defaults to
  // null.
  notConnected_ = makeNotConnectedClient(*deps_.timers);
  TaskScope::Life life = scope_.life();
  sessions_ = std::make_unique<MediaNasSessions>(MediaNasSessions::Deps{
      .card = deps_.card,
      .ensureSession = deps_.ensureSession,
      .mainClient = deps_.mainClient,
      .changed =
          [this, life](const QString& nasId) {
            // scope_ is the last member and so is destroyed first, ahead of the sessions,
            // controller and memories that hold such callbacks.
            if (!life) return;
            emit sessionChanged(nasId);
            // While the active NAS is shown the effective id is empty and equals no session's id,
            // so neither signal is sent.
            if (nasId == effectiveNasId()) {
              emit gateChanged();
              emit imageTargetChanged();
            }
          },
  });
}

MediaLibrary::~MediaLibrary() = default;

std::optional<QString> MediaLibrary::effectiveNasId() const { return lk::effectiveMediaNasId(chosen_, deps_.card()); }

void MediaLibrary::setChosenNasId(const std::optional<QString>& nasId) {
  if (nasId == chosen_) return;
  // Set before the rebuilds below, because the controller and the memories look up their NAS
  // through effectiveNasId() when they fetch.
  chosen_ = nasId;
  emit chosenNasChanged();
  // A new choice starts the lists and the memories over.
  if (controller_) controller_->build();
  if (memories_) memories_->retry();
  followEffective();
}

void MediaLibrary::cardChanged() {
  // The sessions take in the new card before followEffective() asks them to watch a NAS from it.
  sessions_->cardChanged();
  followEffective();
  // The gate reads the card itself, so it can change while the effective id stays the same.
  emit gateChanged();
}

void MediaLibrary::followEffective() {
  const std::optional<QString> effective = effectiveNasId();
  // Comes before the early return, so it also runs when the id has not moved. The active NAS has
  // no id here and needs no session.
  if (effective) sessions_->watch(*effective);
  if (effective == lastEffective_) return;
  // Stored before the signals, so a slot that leads back here finds the id unchanged and does not
  // signal again.
  lastEffective_ = effective;
  emit effectiveNasChanged();
  emit imageTargetChanged();
  emit gateChanged();
}

void MediaLibrary::setResumed(bool resumed) {
  if (resumed == resumed_) return;
  resumed_ = resumed;
  emit resumedChanged();
}

std::shared_ptr<HttpClient> MediaLibrary::mediaDioFor(const std::optional<QString>& nasId) {
  return sessions_->mediaDioFor(nasId);
}

MediaImageTarget MediaLibrary::imageTargetFor(const std::optional<QString>& nasId) {
  try {
    return {mediaDioFor(nasId), nasId};
  } catch (const ApiException&) {
    // A picture then fails when it is requested and the caller needs no handling of its own. Other
    // exceptions pass through.
    return {notConnected_, nasId};
  }
}

std::shared_ptr<MediaRepository> MediaLibrary::mediaRepositoryForNas(const std::optional<QString>& nasId) {
  return std::make_shared<MediaRepository>(mediaDioFor(nasId));
}

std::shared_ptr<MediaMetaRepository> MediaLibrary::mediaMetaRepositoryForNas(const std::optional<QString>& nasId) {
  return std::make_shared<MediaMetaRepository>(mediaDioFor(nasId));
}

std::shared_ptr<GalleryRepository> MediaLibrary::galleryRepositoryForNas(const std::optional<QString>& nasId) {
  return std::make_shared<GalleryRepository>(mediaDioFor(nasId));
}

bool MediaLibrary::isGuest(const std::optional<QString>& nasId) const { return nasIsGuest(deps_.card(), nasId); }

MediaController& MediaLibrary::mediaController() {
  if (!controller_) {
    TaskScope::Life life = scope_.life();
    controller_ = std::make_unique<MediaController>(
        [this, life]() -> std::shared_ptr<HttpClient> {
          if (!life)
            throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                               QString::fromLatin1(api_codes::kNotConnectedMessage));
          // Looked up at each call, so the same controller follows a new NAS choice.
          return mediaDioFor(effectiveNasId());
        },
        [this, life]() -> std::optional<QString> { return life ? effectiveNasId() : std::nullopt; }, deps_.realtime,
        &favourites_, *deps_.timers);
    controller_->setNotices(deps_.notices);
    controller_->build();
  }
  return *controller_;
}

MediaMemories* MediaLibrary::memories() {
  if (!memories_) {
    TaskScope::Life life = scope_.life();
    memories_ = std::make_unique<MediaMemories>(
        [this, life]() -> QCoro::Task<QList<MediaItem>> {
          if (!life)
            throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                               QString::fromLatin1(api_codes::kNotConnectedMessage));
          // This lambda is no coroutine: a missing session throws from the call itself, before
          // there is a task.
          return fetchMemories(galleryRepositoryForNas(effectiveNasId()));
        },
        [this, life](QList<FileEntry> files, int index) {
          if (life && deps_.setViewerScope) deps_.setViewerScope(std::move(files), index, effectiveNasId());
        },
        *deps_.timers, [this] { return deps_.timers->now().toLocalTime().date().year(); });
  }
  return memories_.get();
}

// Static, with the repository taken by value: the coroutine frame keeps it alive across the wait
// and uses nothing of the library.
QCoro::Task<QList<MediaItem>> MediaLibrary::fetchMemories(std::shared_ptr<GalleryRepository> repository) {
  QList<MediaItem> items = co_await repository->memories();
  co_return items;
}

MediaNasGate MediaLibrary::gate() const {
  MediaNasGateInputs in;
  in.effectiveId = effectiveNasId();
  in.card = deps_.card();
  in.p2pAvailable = deps_.p2pAvailable && deps_.p2pAvailable();
  // The active NAS is judged by its profile and transport, another NAS by its session. A callback
  // that is not set counts as no profile, or as false.
  if (!in.effectiveId) {
    in.profile = deps_.activeProfile ? deps_.activeProfile() : std::nullopt;
    in.transportOffline = deps_.transportOffline && deps_.transportOffline();
  } else {
    const MediaNasRetry::Session session = sessions_->session(*in.effectiveId);
    in.sessionHasResult = session.hasResult;
    in.sessionResultOk = session.ok;
    in.sessionFailed = session.failed;
  }
  return mediaNasGate(in);
}

}  // namespace lk
