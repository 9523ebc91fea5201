/*
 * Runs the view of a shared album: it pages through a folder, follows the crumb trail and sort,
 * and serves the viewer's pictures and downloads. Opening a folder, going back or changing the
 * sort all end in loadFirstPage, which raises generation_ and starts fetch; apply then fills the
 * grid model and publishes the files among its items. Grid positions index items_, while viewer
 * positions index files_, which leaves folders out. A failed picture first works through its own
 * fall-backs, then reports to the controller, which asks the source for a page to learn whether
 * the share itself is gone.
 */
#include "features/sharing/album/share_album_controller.h"

#include <QQmlEngine>
#include <QUrl>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("share-album");

// These codes concern the share as a whole, so they lead to shareUnavailable; other API errors
// only mark the page as failed.
bool isGoneCode(const QString& code) {
  return code == QLatin1String("NOT_FOUND_SHARE") || code == QLatin1String("GONE_EXPIRED");
}

QVariantMap crumb(const QString& id, const QString& label) {
  return {{QStringLiteral("id"), id}, {QStringLiteral("label"), label}, {QStringLiteral("locked"), false}};
}

}  // namespace

// An item without a MIME type is neither image nor video, yet still counts as a file if it is no
// folder.
bool isImageItem(const ShareAlbumItem& item) {
  return item.mimeType && item.mimeType->startsWith(QLatin1String("image/"));
}

bool isVideoItem(const ShareAlbumItem& item) {
  return item.mimeType && item.mimeType->startsWith(QLatin1String("video/"));
}

QVariant ShareAlbumItemsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= items_.size()) return {};
  const ShareAlbumItem& item = items_.at(index.row());
  switch (role) {
    case IdRole:
      return item.id;
    case NameRole:
      return item.name;
    case IsDirRole:
      return item.isDir;
    case IsImageRole:
      return isImageItem(item);
    case IsVideoRole:
      return isVideoItem(item);
    case ThumbRole:
      return item.thumb;
    case ThumbnailUrlRole:
      return item.thumb && source_ ? source_->thumbnailUrl(item.id) : QString();
    default:
      return {};
  }
}

QHash<int, QByteArray> ShareAlbumItemsModel::roleNames() const {
  return {{IdRole, "itemId"},
          {NameRole, "name"},
          {IsDirRole, "isDir"},
          {IsImageRole, "isImage"},
          {IsVideoRole, "isVideo"},
          {ThumbRole, "thumb"},
          {ThumbnailUrlRole, "thumbnailUrl"}};
}

void ShareAlbumItemsModel::clear() {
  if (items_.isEmpty()) return;
  beginResetModel();
  items_.clear();
  endResetModel();
  emit countChanged();
}

void ShareAlbumItemsModel::append(const QList<ShareAlbumItem>& items) {
  // An empty list must stop here: the insert range below would end before it begins, which Qt's
  // model rules forbid.
  if (items.isEmpty()) return;
  const int first = static_cast<int>(items_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(items.size()) - 1);
  items_.append(items);
  endInsertRows();
  emit countChanged();
}

ShareViewerPicture::ShareViewerPicture(QStringList addresses, bool isWeb, bool noLargerView, bool isFullFile,
                                       ShareAlbumController* album, std::shared_ptr<TimerSource> timers,
                                       QObject* parent)
    : QObject(parent),
      addresses_(std::move(addresses)),
      isWeb_(isWeb),
      noLargerView_(noLargerView),
      isFullFile_(isFullFile),
      album_(album),
      timers_(std::move(timers)) {
  // Nothing to try: given up from the start (the album view is not asked to probe).
  if (addresses_.isEmpty()) givenUp_ = true;
}

ShareViewerPicture::~ShareViewerPicture() {
  // The pending callback captures this, so it is cancelled before the object goes.
  if (retryTimer_ && timers_) timers_->cancel(retryTimer_);
}

// Takes one step down the ladder per failure. With a web copy and a thumbnail, a 429 on "0-0"
// waits and reloads as "0-1"; the next failure moves to the thumbnail as "1-1"; one more gives up
// and reports to the album.
void ShareViewerPicture::failed(int status) {
  // While a retry is pending, further failures of the same address are ignored, so they cannot
  // skip ahead to the thumbnail.
  if (givenUp_ || retryTimer_) return;
  if (isWeb_ && position_ == 0 && !retried_ && status == 429) {
    retried_ = true;
    retryTimer_ = timers_->schedule(kRetryDelayMs, [this, life = scope_.life()] {
      if (!life) return;
      // Cleared before the signal, so retryPending already reads false, and the raised count gives
      // a new load key for the unchanged address.
      retryTimer_ = 0;
      ++reloads_;
      emit changed();
    });
    emit changed();
    return;
  }
  if (position_ + 1 < addresses_.size()) {
    ++position_;
    emit changed();
    return;
  }
  // A full file has no smaller copy to fall back on. It reports the failure but is not marked as
  // given up, so a later failure reports again.
  if (isFullFile_) {
    if (album_) album_->onImageError();
    return;
  }
  givenUp_ = true;
  emit changed();
  if (album_) album_->onImageError();
}

// items_ keeps a plain pointer to the source. This holds because deps_ is declared before items_:
// it is built first and destroyed last.
ShareAlbumController::ShareAlbumController(ShareAlbumDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), items_(deps_.source.get()) {
  // An empty trail counts as none, so there is at least the root crumb to start with.
  if (deps_.crumbs && !deps_.crumbs->isEmpty())
    crumbs_ = *deps_.crumbs;
  else
    crumbs_ = {crumb(QString(), deps_.shareName)};
}

ShareAlbumController::~ShareAlbumController() { cancelProbe(); }

void ShareAlbumController::cancelProbe() {
  if (probeTimer_ && deps_.timers) deps_.timers->cancel(probeTimer_);
  probeTimer_ = 0;
}

std::optional<QString> ShareAlbumController::currentParent() const {
  if (crumbs_.isEmpty()) return std::nullopt;
  const QString id = crumbs_.last().toMap().value(QStringLiteral("id")).toString();
  // The root crumb carries an empty id, and the source is asked for the root with no parent at
  // all.
  if (id.isEmpty()) return std::nullopt;
  return id;
}

bool ShareAlbumController::sortRefused() const {
  // While a first page loads, effectiveSort_ still belongs to the previous answer, so no verdict
  // is given until the new one arrives.
  return !loadingFirst_ && requestedSort_ == QStringLiteral("captured") && effectiveSort_ == QLatin1String("name");
}

void ShareAlbumController::start() {
  if (started_) return;
  started_ = true;
  loadFirstPage();
}

void ShareAlbumController::loadFirstPage() {
  // An answer still under way for the old folder or sort carries the old number and will be
  // dropped, which is why loadingMore_ can be reset here without waiting for it.
  const quint64 generation = ++generation_;
  items_.clear();
  nextOffset_.reset();
  loadingFirst_ = true;
  loadingMore_ = false;
  failed_ = false;
  publishFiles();
  emit stateChanged();
  scope_.start(fetch(generation, 0));
}

void ShareAlbumController::loadNextPage() {
  // After a failed first page there is no next offset, so this does nothing and retry() is the way
  // on. After a failed later page the offset is still there and the same page is asked for again.
  if (!nextOffset_ || loadingFirst_ || loadingMore_) return;
  loadingMore_ = true;
  failed_ = false;
  emit stateChanged();
  scope_.start(fetch(generation_, *nextOffset_));
}

void ShareAlbumController::maybeLoadMore(double remainingExtent) {
  // Unlike loadNextPage, this stops after a failure; otherwise each scroll or layout would repeat
  // the failing request.
  if (!nextOffset_ || loadingFirst_ || loadingMore_ || failed_) return;
  if (remainingExtent < kLoadMoreExtent) loadNextPage();
}

QCoro::Task<void> ShareAlbumController::fetch(quint64 generation, qint64 offset) {
  const std::optional<QString> parent = currentParent();
  const bool firstRoot = !firstRootMade_ && !parent && offset == 0;
  std::optional<QString> sort = requestedSort_;
  // Only the first root request may go out without a sort, leaving the choice to the source. Later
  // ones name the sort that answer reported, so that folders and further pages keep the same
  // order.
  if (!sort && !firstRoot) sort = effectiveSort_;
  try {
    auto task = deps_.source->page(offset, parent, sort);
    ShareAlbumPage page = co_await scope_(std::move(task));
    // Set before the generation check: even a dropped answer means the first root request has been
    // made.
    if (firstRoot) firstRootMade_ = true;
    if (generation != generation_) co_return;
    apply(page, offset);
  } catch (const OwnerGone&) {
    throw;
  } catch (const ShareAlbumPassExpired&) {
    if (generation == generation_) emit passExpired();
  } catch (const ApiException& error) {
    if (generation != generation_) co_return;
    if (isGoneCode(error.code()))
      emit shareUnavailable(error.message());
    else
      fail();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    if (generation == generation_) fail();
  }
}

// Items already shown and nextOffset_ are left as they are, so a failed later page can be tried
// again.
void ShareAlbumController::fail() {
  failed_ = true;
  loadingFirst_ = false;
  loadingMore_ = false;
  emit stateChanged();
}

void ShareAlbumController::apply(const ShareAlbumPage& page, qint64 offset) {
  items_.append(page.items);
  if (offset == 0) {
    effectiveSort_ = page.sort;
    qsizetype files = 0;
    for (const ShareAlbumItem& item : page.items)
      if (!item.isDir) ++files;
    // The bar needs something to sort: three folders and one file on a single page hide it, two
    // files or a further page show it. Later pages leave the decision alone.
    sortBarShown_ = page.nextOffset.has_value() || files >= 2;
  }
  // A page without items ends paging, whatever next offset it names.
  nextOffset_ = page.items.isEmpty() ? std::nullopt : page.nextOffset;
  // The flags and the offset are settled before any signal, because a handler of filesChanged may
  // ask for the next page at once and loadNextPage would refuse while loading.
  loadingFirst_ = false;
  loadingMore_ = false;
  publishFiles();
  emit stateChanged();
  emit pageApplied();
}

void ShareAlbumController::publishFiles() {
  QList<ShareAlbumItem> files;
  for (const ShareAlbumItem& item : items_.items())
    if (!item.isDir) files.append(item);
  // Published afresh even when unchanged: the viewer asks for more on every publish, so a
  // page of folders alone must not leave it waiting at the end.
  files_ = std::move(files);
  emit filesChanged();
}

void ShareAlbumController::chooseSort(const QString& value) {
  if (value != QLatin1String("name") && value != QLatin1String("captured")) return;
  // Compared with the request if there is one. If "captured" was asked for and "name" came back,
  // choosing "name" still reloads, while choosing "captured" again does nothing.
  if (value == requestedSort_.value_or(effectiveSort_)) return;
  requestedSort_ = value;
  loadFirstPage();
}

void ShareAlbumController::openFolder(const ShareAlbumItem& item) {
  // Hidden until the new folder's first page decides; a retry or a change of sort keeps the bar in
  // place.
  sortBarShown_ = false;
  crumbs_.append(crumb(item.id, item.name));
  emit crumbsReported(crumbs_);
  loadFirstPage();
}

void ShareAlbumController::goToCrumb(const QString& id) {
  qsizetype found = -1;
  for (qsizetype i = 0; i < crumbs_.size(); ++i)
    if (crumbs_.at(i).toMap().value(QStringLiteral("id")).toString() == id) {
      found = i;
      break;
    }
  // An unknown id and the folder already open are both ignored. With root, A and B, going to A
  // finds index 1 and keeps the first two crumbs.
  if (found < 0 || found == crumbs_.size() - 1) return;
  sortBarShown_ = false;
  crumbs_ = crumbs_.mid(0, found + 1);
  emit crumbsReported(crumbs_);
  loadFirstPage();
}

QVariantMap ShareAlbumController::tap(int itemIndex) {
  const QList<ShareAlbumItem>& items = items_.items();
  if (itemIndex < 0 || itemIndex >= items.size()) return {};
  // A copy, because openFolder leads to loadFirstPage, which clears the list this item comes from.
  const ShareAlbumItem item = items.at(itemIndex);
  if (item.isDir) {
    openFolder(item);
    return {{QStringLiteral("action"), QStringLiteral("folder")}};
  }
  if (!deps_.canDownload && item.viewable == QLatin1String("none"))
    return {{QStringLiteral("action"), QStringLiteral("notViewable")}};
  // Translates the grid position into a viewer position. With two folders before a photo, item
  // index 2 becomes file index 0.
  int fileIndex = 0;
  for (const ShareAlbumItem& file : files_) {
    if (file.id == item.id) break;
    ++fileIndex;
  }
  return {{QStringLiteral("action"), QStringLiteral("viewer")}, {QStringLiteral("fileIndex"), fileIndex}};
}

void ShareAlbumController::onImageError() {
  // A grid full of broken thumbnails leads to one probe: the first failure starts the delay, and
  // the rest are ignored until the probe has ended.
  if (probeTimer_ || probing_) return;
  probeTimer_ = deps_.timers->schedule(kProbeDelayMs, [this, life = scope_.life()] {
    if (!life) return;
    probeTimer_ = 0;
    scope_.start(probe());
  });
}

// Asks for the first page again only to see how it fails. A good answer is thrown away, so the
// grid, the paging and the sort stay untouched.
QCoro::Task<void> ShareAlbumController::probe() {
  probing_ = true;
  const std::optional<QString> parent = currentParent();
  std::optional<QString> sort = requestedSort_.value_or(effectiveSort_);
  try {
    auto task = deps_.source->page(0, parent, sort);
    const ShareAlbumPage ignored = co_await scope_(std::move(task));
    Q_UNUSED(ignored)
  } catch (const OwnerGone&) {
    throw;
  } catch (const ShareAlbumPassExpired&) {
    probing_ = false;
    emit passExpired();
    co_return;
  } catch (const ApiException& error) {
    probing_ = false;
    // Other API errors stay silent, since the failed picture already shows its own state.
    if (isGoneCode(error.code())) emit shareUnavailable(error.message());
    co_return;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  probing_ = false;
}

void ShareAlbumController::downloadAll(bool web) {
  // The address is fixed when the download is asked for, so moving to another folder during the
  // check does not change it.
  const std::optional<QString> address = deps_.source->archiveUrl(currentParent(), web);
  if (!address) {
    emit message(QString::fromUtf8(kNoLaunchBase));
    return;
  }
  scope_.start(runDownloadAll(web, *address));
}

QCoro::Task<void> ShareAlbumController::runDownloadAll(bool web, QString address) {
  if (web) {
    // A check that fails and a check that says no are kept apart: the first ends in kCheckFailed,
    // the second in kTooManyPictures.
    bool fits = false;
    try {
      auto task = deps_.source->checkWebArchive(currentParent());
      const ShareAlbumWebArchiveCheck check = co_await scope_(std::move(task));
      fits = check.ok;
    } catch (const OwnerGone&) {
      throw;
    } catch (const ShareAlbumPassExpired&) {
      emit passExpired();
      co_return;
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      emit message(QString::fromUtf8(kCheckFailed));
      co_return;
    }
    if (!fits) {
      emit message(QString::fromUtf8(kTooManyPictures));
      co_return;
    }
  }
  co_await open(std::move(address));
}

// The address is taken by value because the coroutine may outlive the caller's string, as in
// launch, whose argument can be a temporary.
QCoro::Task<void> ShareAlbumController::open(QString address) {
  if (!deps_.urlOpener) co_return;
  const QUrl url(address, QUrl::StrictMode);
  try {
    auto task = deps_.urlOpener(url);
    co_await scope_(std::move(task));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

void ShareAlbumController::launch(const std::optional<QString>& address) {
  if (!address) {
    emit message(QString::fromUtf8(kNoLaunchBase));
    return;
  }
  scope_.start(open(*address));
}

QVariantMap ShareAlbumController::file(int fileIndex) const {
  if (fileIndex < 0 || fileIndex >= files_.size()) return {};
  const ShareAlbumItem& item = files_.at(fileIndex);
  return {{QStringLiteral("id"), item.id},
          {QStringLiteral("name"), item.name},
          {QStringLiteral("isImage"), isImageItem(item)},
          {QStringLiteral("isVideo"), isVideoItem(item)},
          {QStringLiteral("web"), item.web},
          {QStringLiteral("contentUrl"), deps_.source->contentUrl(item.id)}};
}

bool ShareAlbumController::downloadOffersWeb(int fileIndex) const {
  return fileIndex >= 0 && fileIndex < files_.size() && files_.at(fileIndex).web;
}

void ShareAlbumController::download(int fileIndex, bool web) {
  if (fileIndex < 0 || fileIndex >= files_.size()) return;
  const ShareAlbumItem& item = files_.at(fileIndex);
  // A web request for a file without a web copy falls back to the original.
  launch(web && item.web ? deps_.source->launchWebUrl(item.id) : deps_.source->launchContentUrl(item.id, true));
}

void ShareAlbumController::play(int fileIndex) {
  if (fileIndex < 0 || fileIndex >= files_.size()) return;
  launch(deps_.source->launchContentUrl(files_.at(fileIndex).id));
}

// Builds the list of addresses to try. A web copy comes first with the thumbnail behind it;
// without one, a downloadable file offers its full content alone, and otherwise the thumbnail is
// the only choice. An empty list makes a picture that has given up from the start.
ShareViewerPicture* ShareAlbumController::picture(int fileIndex, QObject* owner) {
  if (fileIndex < 0 || fileIndex >= files_.size()) return nullptr;
  const ShareAlbumItem& item = files_.at(fileIndex);
  const QString thumbnail = item.thumb ? deps_.source->thumbnailUrl(item.id, 400) : QString();
  QStringList addresses;
  if (item.web) {
    addresses.append(deps_.source->webUrl(item.id));
    if (!thumbnail.isEmpty()) addresses.append(thumbnail);
  } else if (deps_.canDownload) {
    addresses.append(deps_.source->contentUrl(item.id));
  } else if (!thumbnail.isEmpty()) {
    addresses.append(thumbnail);
  }
  // Blank addresses are removed, so no step of the fall-back is spent on one.
  addresses.removeAll(QString());
  const bool noLargerView = !item.web && !deps_.canDownload;
  const bool isFullFile = !item.web && deps_.canDownload;
  auto* made = new ShareViewerPicture(std::move(addresses), item.web, noLargerView, isFullFile, this, deps_.timers,
                                      owner ? owner : this);
  // The parent deletes the picture. Without this, the QML engine could claim an object returned
  // from an invokable method and collect it.
  QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
  return made;
}

}  // namespace lk
