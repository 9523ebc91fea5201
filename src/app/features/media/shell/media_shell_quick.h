#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "core/utils/task_scope.h"
#include "features/media/albums/media_albums.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/media_library.h"

namespace lk {

// The section the media screen shows ("photos", "collections", "videos", "audio"),
// kept for the whole run so that it outlives the screen.
class MediaSectionStore : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
public:
  using QObject::QObject;
  QString section() const { return section_; }
  void setSection(const QString& section);

signals:
  void sectionChanged();

private:
  QString section_ = QStringLiteral("photos");
};

// What the media screen reads and does: the NAS tabs, the show-all flags of the list
// sections, opening a plan in the viewers, the refresh's invalidation, and the
// recovery of the chosen NAS's session (which starts every list of the section over
// once). The folder lists are the graph's; this model says when they go stale.
class MediaShellModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(lk::MediaLibrary* library READ library WRITE setLibrary NOTIFY sourcesChanged)
  Q_PROPERTY(lk::GalleryController* gallery READ gallery WRITE setGallery NOTIFY sourcesChanged)
  Q_PROPERTY(lk::MediaAlbums* albums READ albums WRITE setAlbums NOTIFY sourcesChanged)
  Q_PROPERTY(lk::MediaController* mediaController READ mediaController NOTIFY sourcesChanged)
  // [{ id, label, online }]; empty while the card is not loaded.
  Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
  Q_PROPERTY(QString selectedTab READ selectedTab NOTIFY tabsChanged)
  // The show-all flag of Photos (the timeline) and of Videos and Audio (the media
  // tab): false while the list loads, reloads or failed.
  Q_PROPERTY(bool photosIncludeAll READ photosIncludeAll NOTIFY includeAllChanged)
  Q_PROPERTY(bool mediaIncludeAll READ mediaIncludeAll NOTIFY includeAllChanged)
  Q_PROPERTY(int recoveries READ recoveries NOTIFY recovered)
public:
  explicit MediaShellModel(QObject* parent = nullptr);
  ~MediaShellModel() override;

  MediaLibrary* library() const { return library_; }
  void setLibrary(MediaLibrary* library);
  GalleryController* gallery() const { return gallery_; }
  void setGallery(GalleryController* gallery);
  MediaAlbums* albums() const { return albums_; }
  void setAlbums(MediaAlbums* albums);
  MediaController* mediaController() const;

  QVariantList tabs() const { return tabs_; }
  QString selectedTab() const { return selected_; }
  bool photosIncludeAll() const;
  bool mediaIncludeAll() const;
  int recoveries() const { return recoveries_; }

  void classBegin() override {}
  void componentComplete() override;

  // Writes the tab's id as the chosen NAS, the primary's too.
  Q_INVOKABLE void chooseTab(const QString& nasId);
  // The show-all switch of a section ("photos": the timeline, else the media tab).
  Q_INVOKABLE void setIncludeAll(const QString& section, bool includeAll);
  // Sets the viewer scope from a body's open plan (files, index) to the NAS shown.
  Q_INVOKABLE void openPlan(const QVariantMap& plan);
  // A pull or Retry: a new session for a chosen NAS.
  Q_INVOKABLE void invalidateSession();
  // A pull on a list section: the invalidation above, every folder list (foldersStale),
  // then that section's list again.
  Q_INVOKABLE void refresh(const QString& section);

signals:
  void sourcesChanged();
  void tabsChanged();
  void includeAllChanged();
  // Every media-folders list is to be fetched anew.
  void foldersStale();
  // The chosen NAS's session came back (after the timeline, the media tab and the
  // albums started over): the favourites, folder-media and media-folders lists next.
  void recovered();

private:
  void relink();
  void updateTabs();
  void onSession(const QString& nasId);
  void followEffective();
  std::optional<bool> sessionOk(const std::optional<QString>& nasId) const;
  void recover();

  QPointer<MediaLibrary> library_;
  QPointer<GalleryController> gallery_;
  QPointer<MediaAlbums> albums_;
  bool complete_ = false;
  bool updating_ = false;
  QVariantList tabs_;
  QString selected_;
  std::optional<QString> watchedNas_;
  std::optional<bool> lastOk_;
  int recoveries_ = 0;
  QList<QMetaObject::Connection> links_;
  TaskScope scope_;
};

}  // namespace lk
