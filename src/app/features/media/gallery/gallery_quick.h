#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <memory>

#include "features/media/gallery/date_grid_model.h"
#include "features/media/gallery/gallery_controller.h"
#include "core/utils/task_scope.h"
#include "features/media/media_controller.h"

namespace lk {

// The rows of a dated grid for a lazy ListView, following either the photo timeline
// (`gallery`: appended pages and hearts redraw only their rows) or a media tab
// (`media`: its files grouped by day, newest first). Today comes from the kit's clock.
class MediaGridRows : public DateGridModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(lk::GalleryController* gallery READ gallery WRITE setGallery NOTIFY sourceChanged)
  Q_PROPERTY(lk::MediaController* media READ media WRITE setMedia NOTIFY sourceChanged)
public:
  explicit MediaGridRows(QObject* parent = nullptr);

  GalleryController* gallery() const { return gallery_; }
  void setGallery(GalleryController* gallery);
  MediaController* media() const { return media_; }
  void setMedia(MediaController* media);

  void classBegin() override {}
  void componentComplete() override;

signals:
  void sourceChanged();

private:
  void follow();
  void sync(bool whole);

  std::shared_ptr<TimerSource> clock_;
  QPointer<GalleryController> gallery_;
  QPointer<MediaController> media_;
  QMetaObject::Connection link_;
};

// The Videos or Audio body's view of the media tab controller: whether its state is
// this section's class, the error kinds the body tells apart, and the tab switch,
// asked for after the current build (one at a time, only while still shown).
class MediaTabSection : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lk::MediaController* media READ media WRITE setMedia NOTIFY changed)
  // "photos", "videos" or "audio".
  Q_PROPERTY(QString mediaClass READ mediaClassText WRITE setMediaClassText NOTIFY changed)
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY changed)
  // Loading, or data of another class: the skeleton.
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  Q_PROPERTY(bool hasData READ hasData NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  // The error says the chosen NAS is not connected (also as a dependency's cause).
  Q_PROPERTY(bool notConnected READ notConnected NOTIFY changed)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(bool tabScheduled READ tabScheduled NOTIFY changed)
public:
  explicit MediaTabSection(QObject* parent = nullptr);
  ~MediaTabSection() override;

  MediaController* media() const { return media_; }
  void setMedia(MediaController* media);
  QString mediaClassText() const;
  void setMediaClassText(const QString& text);
  bool shown() const { return shown_; }
  void setShown(bool shown);

  bool waiting() const;
  bool hasData() const;
  bool failed() const;
  bool notConnected() const;
  int itemCount() const;
  bool hasMore() const { return hasData() && media_->data()->hasMore; }
  bool tabScheduled() const { return scheduled_; }

  // Asks for this section's tab after the current build; a second ask while one is
  // scheduled is dropped.
  Q_INVOKABLE void syncTab();
  // Retry: setTab now (the controller reloads a class whose state is an error).
  Q_INVOKABLE void retry();
  Q_INVOKABLE void requestMore();
  Q_INVOKABLE void reload();
  // A heart: a refusal shows "Could not update favourite" on the controller's notices.
  Q_INVOKABLE void toggle(const QString& fileId);
  // Every loaded file, the tapped one's index, route ("video" or "audio"), fileId.
  Q_INVOKABLE QVariantMap openPlan(const QString& fileId) const;

signals:
  void changed();

private:
  void onMediaChanged();

  QPointer<MediaController> media_;
  MediaClass mediaClass_ = MediaClass::videos;
  bool shown_ = false;
  bool scheduled_ = false;
  QMetaObject::Connection link_;
  TaskScope scope_;
};

// Scroll offsets by key, kept while the application runs.
class ScrollMemory : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
public:
  using QObject::QObject;
  // -1 when nothing was kept under the key.
  Q_INVOKABLE double read(const QString& key) const { return offsets_.value(key, -1); }
  Q_INVOKABLE void write(const QString& key, double offset) { offsets_.insert(key, offset); }

private:
  QHash<QString, double> offsets_;
};

}  // namespace lk
