/*
 * Merges the viewer scope, the separately watched entry and the pager's position into the one
 * state the image carousel shows. rebuild() computes that state afresh whenever one of the three
 * moves, and drops the page sources of files that left the list. pageAt() creates those sources on
 * demand and keeps them by file id. A favourite toggle writes the new value to the scope first,
 * which comes back through rebuild(), and then sends it; a refusal puts the old entry back while
 * the screen is shown.
 */
#include "features/media/carousel/image_carousel_controller.h"

#include <algorithm>
#include <iterator>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_request.h"
#include "core/theme/file_kinds.h"
#include "core/utils/detached.h"
#include "core/utils/shell/notice_queue.h"
#include "features/viewer/viewer_error.h"

namespace lk {

namespace {

bool holds(const QList<FileEntry>& files, const QString& fileId) {
  return std::any_of(files.cbegin(), files.cend(), [&fileId](const FileEntry& file) { return file.id == fileId; });
}

bool holds(const std::optional<ViewerScope>& scope, const QString& fileId) {
  return scope && holds(scope->files, fileId);
}

// The pages: the scope's pictures (a video or a document among them is no page).
QList<FileEntry> picturesOf(const QList<FileEntry>& files) {
  QList<FileEntry> pictures;
  std::copy_if(files.cbegin(), files.cend(), std::back_inserter(pictures), fileEntryIsImage);
  return pictures;
}

FileEntry withFavourite(const FileEntry& file, bool favourite) { return file.copyWith({.favourite = favourite}); }

}  // namespace

bool ImageCarouselState::operator==(const ImageCarouselState& o) const {
  const auto sameFile = [](const FileEntry& a, const FileEntry& b) {
    // A difference in other fields of a file counts as none: rebuild() then emits nothing and
    // keeps the older entries.
    return a.id == b.id && a.name == b.name && a.favourite == b.favourite && a.cacheRevision() == b.cacheRevision();
  };
  return mode == o.mode && initialIndex == o.initialIndex && currentIndex == o.currentIndex && title == o.title &&
         action == o.action && favourite == o.favourite && errorIcon == o.errorIcon && errorTitle == o.errorTitle &&
         errorHint == o.errorHint &&
         std::equal(files.cbegin(), files.cend(), o.files.cbegin(), o.files.cend(), sameFile);
}

QVariantList ImageCarouselState::filesForQml() const {
  QVariantList out;
  out.reserve(files.size());
  for (const FileEntry& file : files) out << QVariant::fromValue(file);
  return out;
}

ImageCarouselController::ImageCarouselController(QString fileId, ImageCarouselDeps deps, QObject* parent)
    : QObject(parent), fileId_(std::move(fileId)), deps_(std::move(deps)) {
  connect(deps_.scope, &ViewerScopeController::scopeChanged, this, &ImageCarouselController::rebuild);
  entry_ = std::make_unique<ViewerEntryWatcher>(fileId_, *deps_.scope, deps_.fetch, deps_.registry);
  connect(entry_.get(), &ViewerEntryWatcher::changed, this, &ImageCarouselController::rebuild);
  rebuild();
}

ImageCarouselController::~ImageCarouselController() = default;

void ImageCarouselController::rebuild() {
  const std::optional<ViewerScope>& scope = deps_.scope->scope();
  ImageCarouselState next;
  next.initialIndex = state_.initialIndex;
  next.currentIndex = state_.currentIndex;
  QList<FileEntry> pictures = scope ? picturesOf(scope->files) : QList<FileEntry>();
  // The scope wins over the watched entry, even one that failed. With neither files, loading,
  // error nor entry, the mode stays at its default, "loading".
  if (holds(pictures, fileId_)) {
    next.files = std::move(pictures);
  } else if (entry_->isLoading()) {
    next.mode = QStringLiteral("loading");
  } else if (entry_->error()) {
    const ViewerErrorText text = describeViewerError(entry_->error());
    next.mode = QStringLiteral("error");
    next.errorIcon = text.icon;
    next.errorTitle = text.title;
    next.errorHint = text.hint;
  } else if (entry_->entry()) {
    next.files = {*entry_->entry()};
  }
  if (!next.files.isEmpty()) {
    next.mode = QStringLiteral("carousel");
    if (!started_) {
      // Taken once: afterwards the pager owns the position.
      started_ = true;
      const auto at = std::find_if(next.files.cbegin(), next.files.cend(),
                                   [this](const FileEntry& file) { return file.id == fileId_; });
      // The position counts pictures, not scope files: for a scope of video, a, b opened on b the
      // pages are a, b and the start is 1.
      next.initialIndex = at == next.files.cend() ? 0 : int(at - next.files.cbegin());
      next.currentIndex = next.initialIndex;
    }
    // The list may have shrunk: at index 4 of five pictures with three left, the index becomes 2.
    // The files are not empty here, so the upper bound is at least 0.
    next.currentIndex = std::clamp(next.currentIndex, 0, int(next.files.size()) - 1);
    const FileEntry& shown = next.files.at(next.currentIndex);
    next.title = shown.name;
    next.favourite = shown.favourite;
    if (localPathIn(scope, shown.id))
      next.action = QStringLiteral("none");
    else if (deps_.isGuest && deps_.isGuest(scopedNasId(scope, shown.id)))
      next.action = QStringLiteral("guest");
    else
      next.action = QStringLiteral("toggle");
  }
  // A page keeps its source while its file stays in the list.
  for (auto it = sources_.begin(); it != sources_.end();) {
    // With no files, as in "loading" and "error", all sources go.
    const bool kept = std::any_of(next.files.cbegin(), next.files.cend(),
                                  [&it](const FileEntry& file) { return file.id == it.key(); });
    if (kept) {
      ++it;
    } else {
      // Deleted from the event loop, since QML may still be using the source during this call.
      it.value()->deleteLater();
      it = sources_.erase(it);
    }
  }
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

void ImageCarouselController::setCurrentIndex(int index) {
  if (index == state_.currentIndex || index < 0) return;
  // rebuild() takes the position from state_, so it is written there first; an index past the end
  // is clamped there.
  state_.currentIndex = index;
  rebuild();
}

CarouselPageSource* ImageCarouselController::pageAt(int index) {
  if (index < 0 || index >= state_.files.size()) return nullptr;
  const FileEntry file = state_.files.at(index);
  if (CarouselPageSource* known = sources_.value(file.id)) return known;
  const std::optional<ViewerScope>& scope = deps_.scope->scope();
  CarouselPageSource* source = nullptr;
  if (const std::optional<QString> local = localPathIn(scope, file.id)) {
    source = CarouselPageSource::local(file.id, *local, this);
  } else if (deps_.offline && deps_.offline()) {
    source = CarouselPageSource::pending(file.id, this);
    // The task runs at once up to its first wait. Without an offlinePath it has no wait, so the
    // page is returned already in "error".
    scope_.start(findOfflineCopy(source, file.id, file.name));
  } else if (!isPathSegment(file.id)) {
    // Such an id cannot become part of the request path below, so the page shows an error and no
    // path is built.
    source = CarouselPageSource::failed(file.id, std::make_exception_ptr(ViewerStateError("bad file id")), this);
  } else {
    const MediaImageTarget target =
        deps_.imageTargetFor ? deps_.imageTargetFor(scopedNasId(scope, file.id)) : MediaImageTarget{};
    const QString path = QStringLiteral("/api/v1/files/") + pathSegment(file.id) + QStringLiteral("/content");
    source = CarouselPageSource::nas(file.id, path, target.client, target.nasId.value_or(QString()),
                                     deps_.clientHandles, this);
  }
  sources_.insert(file.id, source);
  return source;
}

QCoro::Task<void> ImageCarouselController::findOfflineCopy(CarouselPageSource* source, QString fileId, QString name) {
  std::optional<QString> path;
  std::exception_ptr failure;
  try {
    if (!deps_.offlinePath) throw NotAvailableOfflineException(name.toStdString());
    path = co_await scope_(deps_.offlinePath(fileId, name));
  } catch (const OwnerGone&) {
    // The controller is gone, and the source, its child, with it: leave without touching either.
    throw;
  } catch (...) {
    // What this rethrows leaves the coroutine; the other failures become the error text of the
    // page.
    rethrowIfProgrammingError(QStringLiteral("viewer"));
    failure = std::current_exception();
  }
  // A lookup that ends without a path counts as not available offline, so below either failure or
  // path is set.
  if (!failure && !path) failure = std::make_exception_ptr(NotAvailableOfflineException(name.toStdString()));
  if (failure)
    source->fail(failure);
  else
    source->resolve(*path);
}

void ImageCarouselController::toggleFavourite() {
  // In "carousel" mode the files are not empty and the index is clamped, which the at() below
  // relies on.
  if (state_.mode != QLatin1String("carousel") || state_.action != QLatin1String("toggle")) return;
  FileEntry shown = state_.files.at(state_.currentIndex);
  // With notices the toggle runs outside scope_, so it can outlive the screen and still report its
  // failure.
  if (deps_.notices)
    runDetached(runFavouriteToggle(*deps_.notices, toggleFavouriteOf(std::move(shown))));
  else
    scope_.start(toggleFavouriteOf(std::move(shown)));
}

QCoro::Task<void> ImageCarouselController::toggleFavouriteOf(FileEntry file) {
  const std::optional<ViewerScope> scope = deps_.scope->scope();
  const bool held = holds(scope, file.id);
  // Worked out before the scope is written, because set() below replaces the scope this is derived
  // from.
  const std::optional<QString> nasId = scopedNasId(scope, file.id);
  // A NAS without a session fails here: nothing changes, the runner shows the snack bar.
  std::shared_ptr<MediaMetaRepository> repository = deps_.metaRepositoryFor(nasId);
  // A second press on the same file is dropped until the first is answered; other files are not
  // blocked.
  if (inFlight_.contains(file.id)) co_return;
  inFlight_.insert(file.id);
  const FileEntry updated = withFavourite(file, !file.favourite);
  // The heart turns before the answer comes. A file the scope does not hold, shown from the
  // watched entry, becomes a scope of its own, and rebuild() then shows it from there.
  if (held)
    deps_.scope->replaceItem(updated);
  else
    deps_.scope->set({updated}, 0);
  // The screen may be destroyed during the request, so send() is static and works on its own
  // copies and the pointers handed to it.
  auto sending =
      send(this, scope_.life(), std::move(repository), std::move(file), updated, nasId, deps_.scope, deps_.favourites);
  co_await std::move(sending);
}

QCoro::Task<void> ImageCarouselController::send(ImageCarouselController* screen, TaskScope::Life shown,
                                                std::shared_ptr<MediaMetaRepository> repository, FileEntry before,
                                                FileEntry after, std::optional<QString> nasId,
                                                ViewerScopeController* scope, FavouriteChangedController* favourites) {
  std::exception_ptr failure;
  bool refused = false;
  try {
    co_await repository->setFavourite(after.id, after.favourite);
  } catch (const ApiException&) {
    // An ApiException is what marks the change as refused; another failure is passed on too, but
    // the scope keeps the new value.
    failure = std::current_exception();
    refused = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested after the wait, as the screen may have gone meanwhile; screen must not be touched
  // without it.
  if (shown) {
    screen->inFlight_.remove(after.id);
    // Refused while the screen is shown: the scope goes back; after it, it stays.
    if (refused) scope->replaceItem(before);
  }
  if (failure) std::rethrow_exception(failure);
  // Reached after a success, also when the screen is gone, so that other views of that NAS can
  // follow.
  if (favourites) favourites->post({after.id, after.favourite, nasId});
}

}  // namespace lk
