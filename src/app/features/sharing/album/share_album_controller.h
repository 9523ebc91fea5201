#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/sharing/album/share_album_source.h"
#include "features/sharing/sharing_models.h"

namespace lk {

// The picture kinds of an album item: by its MIME type, false without one.
bool isImageItem(const ShareAlbumItem& item);
bool isVideoItem(const ShareAlbumItem& item);

// The grid's items, appended page by page (a view keeps its scroll position).
class ShareAlbumItemsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, IsDirRole, IsImageRole, IsVideoRole, ThumbRole, ThumbnailUrlRole };

  explicit ShareAlbumItemsModel(const ShareAlbumSource* source, QObject* parent = nullptr)
      : QAbstractListModel(parent), source_(source) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(items_.size()); }
  const QList<ShareAlbumItem>& items() const { return items_; }

  void clear();
  void append(const QList<ShareAlbumItem>& items);

signals:
  void countChanged();

private:
  const ShareAlbumSource* source_;
  QList<ShareAlbumItem> items_;
};

// What the album view takes from the landing page.
struct ShareAlbumDeps {
  std::shared_ptr<ShareAlbumSource> source;
  std::shared_ptr<TimerSource> timers;
  UrlOpener urlOpener;
  QString shareName;
  bool canDownload = false;
  // Maps of id, label and locked; none: the share's root.
  std::optional<QVariantList> crumbs;
  // Where media open: in installed applications (the desktop) or inside the application.
  bool opensInInstalledApp = true;
};

class ShareAlbumController;

// One picture page of the viewer: the addresses to try in order, the 429 retry and the
// fall-back to the thumbnail; a failure with nothing left makes the album view probe.
class ShareViewerPicture : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString address READ address NOTIFY changed)
  // Changes whenever the picture must be loaded afresh (a new address or a reload).
  Q_PROPERTY(QString loadKey READ loadKey NOTIFY changed)
  Q_PROPERTY(bool givenUp READ givenUp NOTIFY changed)
  Q_PROPERTY(bool captionShown READ captionShown NOTIFY changed)
  Q_PROPERTY(bool retryPending READ retryPending NOTIFY changed)

public:
  static constexpr qint64 kRetryDelayMs = 5000;

  ShareViewerPicture(QStringList addresses, bool isWeb, bool noLargerView, bool isFullFile, ShareAlbumController* album,
                     std::shared_ptr<TimerSource> timers, QObject* parent = nullptr);
  ~ShareViewerPicture() override;

  QString address() const { return position_ < addresses_.size() ? addresses_.at(position_) : QString(); }
  QString loadKey() const { return QString::number(position_) + u'-' + QString::number(reloads_); }
  bool givenUp() const { return givenUp_; }
  bool captionShown() const { return noLargerView_ || position_ >= 1; }
  bool retryPending() const { return retryTimer_ != 0; }

  // The picture failed: the HTTP status, or -1 when it was no HTTP status.
  Q_INVOKABLE void failed(int status);

signals:
  void changed();

private:
  QStringList addresses_;
  bool isWeb_;
  bool noLargerView_;
  bool isFullFile_;
  QPointer<ShareAlbumController> album_;
  std::shared_ptr<TimerSource> timers_;
  int position_ = 0;
  int reloads_ = 0;
  bool retried_ = false;
  bool givenUp_ = false;
  TimerSource::TimerId retryTimer_ = 0;
  TaskScope scope_;
};

// The shared album view's logic: the current folder loaded page by page, its crumb
// trail and sort, the picture-failure probe, Download all and the viewer's actions.
// Answers for an earlier folder or sort are dropped by the generation.
class ShareAlbumController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::ShareAlbumItemsModel* items READ itemsModel CONSTANT)
  Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged)
  Q_PROPERTY(bool loadingFirst READ loadingFirst NOTIFY stateChanged)
  Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  Q_PROPERTY(bool sortBarShown READ sortBarShown NOTIFY stateChanged)
  Q_PROPERTY(QString effectiveSort READ effectiveSort NOTIFY stateChanged)
  Q_PROPERTY(bool sortRefused READ sortRefused NOTIFY stateChanged)
  Q_PROPERTY(QVariantList crumbs READ crumbs NOTIFY stateChanged)
  Q_PROPERTY(bool canDownload READ canDownload CONSTANT)
  Q_PROPERTY(bool opensInInstalledApp READ opensInInstalledApp CONSTANT)
  Q_PROPERTY(QString logoUrl READ logoUrl CONSTANT)

public:
  static constexpr double kLoadMoreExtent = 400;
  static constexpr qint64 kProbeDelayMs = 500;
  static constexpr char kNoLaunchBase[] =
      "Your NAS has no web address that other people can reach, so this link cannot be made. Turn on a Larkspen "
      "address in Settings, then try again.";
  static constexpr char kTooManyPictures[] =
      "This folder has too many pictures for web size. Download the originals instead.";
  static constexpr char kCheckFailed[] = "Could not check this folder for web size. Try again in a moment.";

  explicit ShareAlbumController(ShareAlbumDeps deps, QObject* parent = nullptr);
  ~ShareAlbumController() override;

  ShareAlbumItemsModel* itemsModel() { return &items_; }
  const QList<ShareAlbumItem>& files() const { return files_; }
  int fileCount() const { return static_cast<int>(files_.size()); }
  bool loadingFirst() const { return loadingFirst_; }
  bool loadingMore() const { return loadingMore_; }
  bool failed() const { return failed_; }
  bool hasMore() const { return nextOffset_.has_value(); }
  bool sortBarShown() const { return sortBarShown_; }
  QString effectiveSort() const { return effectiveSort_; }
  const std::optional<QString>& requestedSort() const { return requestedSort_; }
  bool sortRefused() const;
  QVariantList crumbs() const { return crumbs_; }
  bool canDownload() const { return deps_.canDownload; }
  bool opensInInstalledApp() const { return deps_.opensInInstalledApp; }
  QString logoUrl() const { return deps_.source->logoUrl(); }
  bool probePending() const { return probeTimer_ != 0; }
  bool probing() const { return probing_; }
  quint64 generation() const { return generation_; }

  // Loads the first page once (later calls do nothing).
  Q_INVOKABLE void start();
  Q_INVOKABLE void retry() { loadFirstPage(); }
  Q_INVOKABLE void loadNextPage();
  // The grid scrolled or was laid out: the extent still below the view.
  Q_INVOKABLE void maybeLoadMore(double remainingExtent);
  Q_INVOKABLE void chooseSort(const QString& value);
  Q_INVOKABLE void goToCrumb(const QString& id);
  // A tile was tapped: {action: "folder" | "notViewable" | "viewer", fileIndex}.
  Q_INVOKABLE QVariantMap tap(int itemIndex);
  // A thumbnail of the grid or a picture of the viewer failed.
  Q_INVOKABLE void onImageError();
  // Download all, after the choice sheet: originals or web size.
  Q_INVOKABLE void downloadAll(bool web);

  // The viewer's.
  Q_INVOKABLE QVariantMap file(int fileIndex) const;
  // Download of a file: whether to offer the web copy first.
  Q_INVOKABLE bool downloadOffersWeb(int fileIndex) const;
  Q_INVOKABLE void download(int fileIndex, bool web);
  Q_INVOKABLE void play(int fileIndex);
  // A picture page's addresses and fall-backs; owned by owner (the page).
  Q_INVOKABLE lk::ShareViewerPicture* picture(int fileIndex, QObject* owner);

signals:
  void stateChanged();
  void filesChanged();
  void passExpired();
  void shareUnavailable(const QString& message);
  void crumbsReported(const QVariantList& crumbs);
  // A snack bar of the default length.
  void message(const QString& text);
  // A page was applied: the view checks after its next frame whether to load more.
  void pageApplied();

private:
  std::optional<QString> currentParent() const;
  void openFolder(const ShareAlbumItem& item);
  void loadFirstPage();
  void apply(const ShareAlbumPage& page, qint64 offset);
  void publishFiles();
  void fail();
  QCoro::Task<void> fetch(quint64 generation, qint64 offset);
  QCoro::Task<void> probe();
  QCoro::Task<void> runDownloadAll(bool web, QString address);
  QCoro::Task<void> open(QString address);
  void launch(const std::optional<QString>& address);
  void cancelProbe();

  ShareAlbumDeps deps_;
  ShareAlbumItemsModel items_;
  QList<ShareAlbumItem> files_;
  QVariantList crumbs_;
  std::optional<qint64> nextOffset_;
  bool loadingFirst_ = true;
  bool loadingMore_ = false;
  bool failed_ = false;
  quint64 generation_ = 0;
  std::optional<QString> requestedSort_;
  QString effectiveSort_ = QStringLiteral("name");
  bool sortBarShown_ = false;
  bool firstRootMade_ = false;
  bool started_ = false;
  TimerSource::TimerId probeTimer_ = 0;
  bool probing_ = false;
  TaskScope scope_;
};

}  // namespace lk
