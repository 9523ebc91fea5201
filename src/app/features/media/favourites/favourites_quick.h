#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <memory>

#include "core/utils/timer_source.h"
#include "features/media/favourites/media_item_pages.h"
#include "features/media/gallery/date_grid_model.h"

namespace lk {

// The rows of a dated grid following a paged item list (the favourites, a folder):
// consecutive runs of one local day, in the list's order. Today comes from the kit's
// clock.
class MediaItemRows : public DateGridModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* pages READ pages WRITE setPages NOTIFY pagesChanged)
public:
  explicit MediaItemRows(QObject* parent = nullptr);

  QObject* pages() const { return pages_; }
  void setPages(QObject* pages);

  void classBegin() override {}
  void componentComplete() override;

signals:
  void pagesChanged();

private:
  void sync();

  std::shared_ptr<TimerSource> clock_;
  QPointer<MediaItemPages> pages_;
  QMetaObject::Connection link_;
  bool complete_ = false;
};

}  // namespace lk
