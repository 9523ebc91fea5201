#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "features/media/carousel/carousel_page_source.h"
#include "features/media/media_controller.h"
#include "features/media/media_library.h"
#include "features/media/media_repositories.h"
#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_entry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

class NoticeQueue;

// What the image carousel reads and writes besides its route's file id.
struct ImageCarouselDeps {
  ViewerScopeController* scope = nullptr;
  // The files repository's get, for an id the scope does not hold.
  FileEntryFetch fetch;
  const LocalOpenRegistry* registry = nullptr;
  // The media-meta repository of a NAS (none: the active one); throws the
  // not-connected ApiException when that NAS has no session.
  std::function<std::shared_ptr<MediaMetaRepository>(const std::optional<QString>& nasId)> metaRepositoryFor;
  std::function<MediaImageTarget(const std::optional<QString>& nasId)> imageTargetFor;
  std::function<bool(const std::optional<QString>& nasId)> isGuest;
  // Whether the connection's transport is offline now.
  std::function<bool()> offline;
  // The offline copy of a file: its path, or NotAvailableOfflineException.
  std::function<QCoro::Task<std::optional<QString>>(QString fileId, QString fileName)> offlinePath;
  FavouriteChangedController* favourites = nullptr;
  NoticeQueue* notices = nullptr;
  // The QML side's client handles (none in tests of the logic).
  ClientHandleMaker clientHandles;
};

struct ImageCarouselState {
  Q_GADGET
  Q_PROPERTY(QString mode MEMBER mode)
  Q_PROPERTY(QVariantList files READ filesForQml)
  Q_PROPERTY(int count READ count)
  Q_PROPERTY(int initialIndex MEMBER initialIndex)
  Q_PROPERTY(int currentIndex MEMBER currentIndex)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString action MEMBER action)
  Q_PROPERTY(bool favourite MEMBER favourite)
  Q_PROPERTY(QString errorIcon MEMBER errorIcon)
  Q_PROPERTY(QString errorTitle MEMBER errorTitle)
  Q_PROPERTY(QString errorHint MEMBER errorHint)

public:
  // "loading", "error" or "carousel".
  QString mode = QStringLiteral("loading");
  QList<FileEntry> files;
  int initialIndex = 0;
  // Clamped to the files.
  int currentIndex = 0;
  QString title;
  // For the file shown: "none" (a local file), "guest" (a heart that cannot be
  // pressed) or "toggle".
  QString action = QStringLiteral("none");
  bool favourite = false;
  QString errorIcon;
  QString errorTitle;
  QString errorHint;

  QVariantList filesForQml() const;
  int count() const { return int(files.size()); }
  // Files compare by what the screen shows of them.
  bool operator==(const ImageCarouselState& other) const;
};

// The screen of one viewer route's image: the scope's files when the scope holds the
// route's id, else the one entry the route resolves to; its favourite toggle; and the
// source of each page, decided once per file id.
class ImageCarouselController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::ImageCarouselState state READ state NOTIFY stateChanged)

public:
  ImageCarouselController(QString fileId, ImageCarouselDeps deps, QObject* parent = nullptr);
  ~ImageCarouselController() override;

  const ImageCarouselState& state() const { return state_; }
  bool inFlight(const QString& fileId) const { return inFlight_.contains(fileId); }

  // The pager moved.
  Q_INVOKABLE void setCurrentIndex(int index);
  // The page of that position is shown: its source, decided the first time.
  Q_INVOKABLE lk::CarouselPageSource* pageAt(int index);
  // The heart: the favourite of the file shown, through the snack bar's runner.
  Q_INVOKABLE void toggleFavourite();
  // The toggle itself, for that file.
  QCoro::Task<void> toggleFavouriteOf(FileEntry file);

signals:
  void stateChanged();

private:
  void rebuild();
  // Sends the change; what follows touches the screen only while it is shown.
  static QCoro::Task<void> send(ImageCarouselController* screen, TaskScope::Life shown,
                                std::shared_ptr<MediaMetaRepository> repository, FileEntry before, FileEntry after,
                                std::optional<QString> nasId, ViewerScopeController* scope,
                                FavouriteChangedController* favourites);
  QCoro::Task<void> findOfflineCopy(CarouselPageSource* source, QString fileId, QString name);

  QString fileId_;
  ImageCarouselDeps deps_;
  std::unique_ptr<ViewerEntryWatcher> entry_;
  ImageCarouselState state_;
  bool started_ = false;
  QSet<QString> inFlight_;
  QHash<QString, CarouselPageSource*> sources_;
  TaskScope scope_;
};

}  // namespace lk
