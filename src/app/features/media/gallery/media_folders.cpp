/*
 * Keeps a list of media folders in step with a flag that another controller holds. MediaIncludeAll
 * narrows that controller's broad stateChanged to a signal for real flips, and
 * MediaFoldersController answers it with reload(). That runs fetch() under a new generation
 * number, and the outcome lands in folders_ or error_ before stateChanged tells QML to read again.
 * Construction fetches nothing: the first load needs a reload() or a flip.
 */
#include "features/media/gallery/media_folders.h"

#include <utility>

#include "core/bugreport/programming_error.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/media_controller.h"
#include "features/media/media_repositories.h"

namespace lk {

MediaIncludeAll::MediaIncludeAll(std::optional<MediaClass> mediaClass, GalleryController* gallery,
                                 MediaController* media, QObject* parent)
    : QObject(parent), mediaClass_(mediaClass), gallery_(gallery), media_(media) {
  // Read before connecting, so that the first stateChanged is compared with what the source held
  // at construction.
  value_ = read();
  if (!mediaClass_) return;
  if (*mediaClass_ == MediaClass::photos && gallery_)
    connect(gallery_, &GalleryController::stateChanged, this, [this] { follow(); });
  else if (*mediaClass_ != MediaClass::photos && media_)
    connect(media_, &MediaController::stateChanged, this, [this] { follow(); });
}

bool MediaIncludeAll::read() const {
  if (!mediaClass_) return false;
  // The flag reads false for as long as the source has no data.
  if (*mediaClass_ == MediaClass::photos) return gallery_ && gallery_->data() && gallery_->data()->includeAll;
  return media_ && media_->data() && media_->data()->includeAll;
}

void MediaIncludeAll::follow() {
  const bool next = read();
  if (next == value_) return;
  // Stored before the signal, because the folder controller reads value() inside its slot.
  value_ = next;
  emit changed();
}

MediaFoldersController::MediaFoldersController(ClientSource client, std::optional<MediaClass> mediaClass,
                                               MediaIncludeAll* includeAll, QObject* parent)
    : QObject(parent), client_(std::move(client)), mediaClass_(mediaClass), includeAll_(includeAll) {
  // The flag object is not owned and is read again on later calls, so it must outlive this
  // controller.
  if (includeAll_) connect(includeAll_, &MediaIncludeAll::changed, this, [this] { reload(); });
}

MediaFoldersController::~MediaFoldersController() = default;

void MediaFoldersController::reload() {
  const bool includeAll = includeAll_ && includeAll_->value();
  scope_.start(fetch(++generation_, includeAll));
}

FolderMediaArgs MediaFoldersController::argsFor(const MediaFolder& folder) const {
  return {folder, mediaClass_, includeAll_ && includeAll_->value()};
}

QVariantList MediaFoldersController::foldersForQml() const {
  QVariantList out;
  // QML gets an empty list both before the first load and for a reply without folders; folders()
  // tells the two apart.
  if (!folders_) return out;
  for (const MediaFolder& folder : *folders_)
    out.append(QVariantMap{{QStringLiteral("id"), folder.id},
                           {QStringLiteral("title"), folder.displayName()},
                           {QStringLiteral("count"), folder.itemCount},
                           {QStringLiteral("coverFileId"), folder.coverFileId}});
  return out;
}

QVariantMap MediaFoldersController::argsForTile(const QString& folderId) const {
  if (!folders_) return {};
  for (const MediaFolder& folder : *folders_) {
    if (folder.id != folderId) continue;
    const FolderMediaArgs args = argsFor(folder);
    return {{QStringLiteral("folderId"), folder.id},
            {QStringLiteral("mediaClass"), args.mediaClass ? mediaClassName(*args.mediaClass) : QString()},
            {QStringLiteral("includeAll"), args.includeAll},
            {QStringLiteral("title"), folder.displayName()},
            {QStringLiteral("path"), folder.path}};
  }
  return {};
}

// The flag comes in by value, so the request keeps the setting it was started with. While it runs,
// the previous folders stay readable and failed() is false, even if error_ still holds an older
// failure.
QCoro::Task<void> MediaFoldersController::fetch(int generation, bool includeAll) {
  loading_ = true;
  emit stateChanged();
  std::optional<FoldersPage> page;
  std::exception_ptr failure;
  try {
    MediaMetaRepository repository(client_());
    page = co_await scope_(repository.folders(includeAll, mediaClass_));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("media folders"));
    failure = std::current_exception();
  }
  // If reload() runs twice, the fetch numbered 1 finds generation_ at 2 and leaves here. It must
  // not clear loading_, which now belongs to fetch 2.
  if (generation != generation_) co_return;
  loading_ = false;
  if (page) {
    folders_ = std::move(page->folders);
    if (folders_->size() > kMediaFolderLimit) folders_->resize(kMediaFolderLimit);
    error_ = nullptr;
  } else {
    // folders_ is left alone, so a failed refresh keeps the last good list beside the error.
    error_ = failure;
  }
  emit stateChanged();
}

}  // namespace lk
