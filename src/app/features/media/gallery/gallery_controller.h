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
#include "core/utils/timer_source.h"
#include "features/media/media_controller.h"
#include "features/media/media_models.h"
#include "features/media/gallery/cursor_media_list.h"
#include "features/media/retrying_value.h"

namespace lk {

// How the list changed last, so a view redraws only what changed.
enum class GalleryEdit { replaced, appended, patched };

// The photo timeline of the chosen NAS, paged by cursor. Every rebuild, refresh and
// flag change starts a new generation; a page of an older one is dropped when it lands.
class GalleryController : public CursorMediaList {
  Q_OBJECT
  Q_PROPERTY(QString errorCode READ errorCode NOTIFY stateChanged)
  Q_PROPERTY(bool includeAll READ includeAll NOTIFY stateChanged)
public:
  GalleryController(ClientSource client, NasIdSource nasId, FavouriteChangedController* favourites, TimerSource& timers,
                    RetryPolicy buildRetries = {}, QObject* parent = nullptr);
  ~GalleryController() override;

  QString errorCode() const;
  bool includeAll() const { return data_ && data_->includeAll; }
  GalleryEdit lastEdit() const { return lastEdit_; }
  // The file of the last patched edit.
  const QString& lastPatchedId() const { return lastPatchedId_; }

  // Starts over on the chosen NAS with the flag of the pages held before. A
  // recoverable failure of this first page is retried while the loading view stays.
  void build();
  // Keeps the pages on screen until the first page lands; a failure is the error state.
  QCoro::Task<void> refresh();
  // Loads again only when the flag differs from the one held (or nothing is held).
  QCoro::Task<void> setIncludeAll(bool includeAll);
  // Flips the loaded item's flag at once; a refusal of the NAS undoes it and passes on.
  QCoro::Task<void> toggleFavourite(QString fileId);

  // For the page: the same, started and not awaited.
  Q_INVOKABLE void reload() { scope_.start(refresh()); }
  Q_INVOKABLE void requestIncludeAll(bool includeAll) { scope_.start(setIncludeAll(includeAll)); }
  // A heart pressed: a refusal shows "Could not update favourite" on the notices.
  Q_INVOKABLE void toggleFromTile(const QString& fileId);
  // What a tap opens: files (the file records), index, route ("video" or "viewer"),
  // fileId.
  Q_INVOKABLE QVariantMap openPlan(const QString& fileId) const;
  // What the EXIF sheet of a loaded item shows ({ name, exif }); empty for an item not
  // loaded.
  Q_INVOKABLE QVariantMap exifItem(const QString& fileId) const;

protected:
  QCoro::Task<GalleryTimelinePage> fetchListPage(std::optional<QString> cursor, bool includeAll) override;
  void onFavouriteChanged(const FavouriteChange& change) override;
  void onReplaced() override { lastEdit_ = GalleryEdit::replaced; }
  void onAppended() override { lastEdit_ = GalleryEdit::appended; }

private:
  void setFavourite(const QString& fileId, bool favourite);

  RetryPolicy buildRetries_;
  GalleryEdit lastEdit_ = GalleryEdit::replaced;
  QString lastPatchedId_;
};

}  // namespace lk
