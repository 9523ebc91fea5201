#pragma once

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/utils/task_scope.h"
#include "features/media/media_models.h"

namespace lk {

class GalleryController;
class MediaController;

// What a folder tile hands to the folder screen: the flag as it was at the tap.
struct FolderMediaArgs {
  MediaFolder folder;
  std::optional<MediaClass> mediaClass;  // none: every class
  bool includeAll = false;
};

// The show-all flag a class's folder list follows: the photo timeline's for photos,
// the media tab's for videos and audio, false for none. Tells only of a change of it.
class MediaIncludeAll : public QObject {
  Q_OBJECT
public:
  MediaIncludeAll(std::optional<MediaClass> mediaClass, GalleryController* gallery, MediaController* media,
                  QObject* parent = nullptr);

  bool value() const { return value_; }

signals:
  void changed();

private:
  bool read() const;
  void follow();

  std::optional<MediaClass> mediaClass_;
  GalleryController* gallery_;
  MediaController* media_;
  bool value_ = false;
};

// The chosen NAS's media folders of one class (at most ten), fetched again when the
// flag changes; a newer fetch makes an older one drop its reply.
class MediaFoldersController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  // Maps of id, title (the display name), count, coverFileId, in the reply's order.
  Q_PROPERTY(QVariantList folders READ foldersForQml NOTIFY stateChanged)
public:
  using ClientSource = std::function<std::shared_ptr<HttpClient>()>;

  MediaFoldersController(ClientSource client, std::optional<MediaClass> mediaClass, MediaIncludeAll* includeAll,
                         QObject* parent = nullptr);
  ~MediaFoldersController() override;

  bool isLoading() const { return loading_; }
  const std::optional<QList<MediaFolder>>& folders() const { return folders_; }
  std::exception_ptr error() const { return error_; }
  std::optional<MediaClass> mediaClass() const { return mediaClass_; }
  bool failed() const { return !loading_ && error_ != nullptr; }
  QVariantList foldersForQml() const;

  // Starts over (a NAS switch, a refresh).
  void reload();
  // What a tap on the folder hands on, with the flag of this moment.
  FolderMediaArgs argsFor(const MediaFolder& folder) const;
  // The same for a tile: folderId, mediaClass ("photos", "videos", "audio" or ""),
  // includeAll, title (the display name), path; empty for an unknown id.
  Q_INVOKABLE QVariantMap argsForTile(const QString& folderId) const;
  Q_INVOKABLE void reloadFromPage() { reload(); }

signals:
  void stateChanged();

private:
  QCoro::Task<void> fetch(int generation, bool includeAll);

  ClientSource client_;
  std::optional<MediaClass> mediaClass_;
  MediaIncludeAll* includeAll_;
  bool loading_ = false;
  std::optional<QList<MediaFolder>> folders_;
  std::exception_ptr error_;
  int generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
