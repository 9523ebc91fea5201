#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "features/media/gallery/cursor_media_list.h"
#include "features/media/media_controller.h"
#include "features/media/media_models.h"

namespace lk {

// A cursor-paged list of media items of the chosen NAS that the favourites and the
// folder screens show, with what those screens do beyond the list. includeAll is always
// false here.
class MediaItemPages : public CursorMediaList {
  Q_OBJECT
public:
  MediaItemPages(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites,
                 QObject* parent = nullptr);
  ~MediaItemPages() override;

  // Starts over: loading, then the first page.
  void build();
  // A new generation; the state on screen stays until the first page (or its error) lands.
  QCoro::Task<void> refresh();

  Q_INVOKABLE void reload() { scope_.start(refresh()); }

  // What the screens do beyond the list: set the viewers' scope, ask the data plane
  // again for the session of the NAS shown (nothing for the active NAS).
  using SetViewerScope = std::function<void(QList<FileEntry> files, int index)>;
  void setScreenHooks(SetViewerScope setViewerScope, std::function<void()> invalidateSession) {
    setViewerScope_ = std::move(setViewerScope);
    invalidateSession_ = std::move(invalidateSession);
  }
  // A tap: the viewers' scope holds the loaded items of the tapped one's kind; the plan
  // (planForQml) says which route to push; empty for an unknown id.
  Q_INVOKABLE QVariantMap open(const QString& fileId);
  // Retry and pull-to-refresh: the session of the NAS shown again, then refresh().
  QCoro::Task<void> screenRefresh();
  Q_INVOKABLE void refreshFromScreen() { scope_.start(screenRefresh()); }
  // Pull-to-refresh under the offline card.
  Q_INVOKABLE void invalidateSession() const {
    if (invalidateSession_) invalidateSession_();
  }

protected:
  // One page of this list (none: the first).
  virtual QCoro::Task<GalleryTimelinePage> fetchPage(std::optional<QString> cursor) = 0;
  QCoro::Task<GalleryTimelinePage> fetchListPage(std::optional<QString> cursor, bool) final {
    return fetchPage(std::move(cursor));
  }
  // Replaces the items, keeping the cursor.
  void setItems(QList<MediaItem> items);

private:
  SetViewerScope setViewerScope_;
  std::function<void()> invalidateSession_;
};

}  // namespace lk
