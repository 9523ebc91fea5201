/*
 * Two controllers with the same shape, one for a single album's measure and one for the list of
 * albums. Each takes a callable in its constructor, runs it once and has no way to reload, so a
 * fresh result needs a new controller. state() answers at once with whatever is known, while
 * value() waits for the outcome and throws its failure.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/phone_backup/backup_models.h"

namespace lk {

// Starts as loading. When the load ends, isLoading is false and either the measure or errorText
// has been filled in.
struct AlbumMeasureState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(bool hasMeasure READ hasMeasure)
  Q_PROPERTY(qint64 itemCount READ itemCount)
  Q_PROPERTY(qint64 plannedBytes READ plannedBytes)
  Q_PROPERTY(qint64 unmeasured READ unmeasured)
  Q_PROPERTY(QString errorText MEMBER errorText)
public:
  bool isLoading = true;
  std::optional<AlbumMeasure> measure;
  QString errorText;  // the failure's text form; empty while none

  // Tells an album measured as empty from one without a measure, since the counts below are 0 for
  // both.
  bool hasMeasure() const { return measure.has_value(); }
  qint64 itemCount() const { return measure ? measure->itemCount : 0; }
  // The three kinds added up: 300 photo, 500 video and 200 raw bytes give 1000. What is unmeasured
  // is not part of the sum.
  qint64 plannedBytes() const { return measure ? measure->photoBytes + measure->videoBytes + measure->rawBytes : 0; }
  qint64 unmeasured() const { return measure ? measure->unmeasured : 0; }
  bool operator==(const AlbumMeasureState&) const = default;
};

// The measure of one album, computed once when made and kept until the family drops
// it (a retry invalidates it).
class AlbumMeasureController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::AlbumMeasureState state READ state NOTIFY stateChanged)
public:
  using Measure = std::function<QCoro::Task<AlbumMeasure>(QString albumId)>;

  AlbumMeasureController(QString albumId, Measure measure);
  ~AlbumMeasureController() override;

  const QString& albumId() const { return albumId_; }
  const AlbumMeasureState& state() const { return state_; }
  // The measure, or its failure (BackupPermissionDenied, the library's errors).
  QCoro::Task<AlbumMeasure> value();

signals:
  void stateChanged();

private:
  QCoro::Task<void> load(Measure measure);

  QString albumId_;
  AlbumMeasureState state_;
  // Made together with the controller, so value() can be awaited before the load has ended, and by
  // several callers.
  std::shared_ptr<Pending<AlbumMeasure>> result_ = Pending<AlbumMeasure>::create();
  // Declared last and so destroyed first, while the members that load() writes to still exist.
  TaskScope scope_;
};

// An empty list alone does not mean that there are no albums: it is also empty during loading and
// after a failure, so isLoading and errorText have to be read with it.
struct PhoneAlbumsState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(QVariantList albums READ albumsForQml)
  Q_PROPERTY(QString errorText MEMBER errorText)
public:
  bool isLoading = true;
  QList<AlbumInfo> albums;
  QString errorText;
  // Builds a new list of maps with id and name at each call, in the order of albums.
  QVariantList albumsForQml() const;
  bool operator==(const PhoneAlbumsState&) const = default;
};

// The photo library's albums, listed once when made and kept until invalidated.
class PhoneAlbumsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::PhoneAlbumsState state READ state NOTIFY stateChanged)
public:
  using ListAlbums = std::function<QCoro::Task<QList<AlbumInfo>>()>;

  explicit PhoneAlbumsController(ListAlbums listAlbums);
  ~PhoneAlbumsController() override;

  const PhoneAlbumsState& state() const { return state_; }
  // Gives each caller its own copy of the list, or throws the load's failure.
  QCoro::Task<QList<AlbumInfo>> value();

signals:
  void stateChanged();

private:
  QCoro::Task<void> load(ListAlbums listAlbums);

  PhoneAlbumsState state_;
  std::shared_ptr<Pending<QList<AlbumInfo>>> result_ = Pending<QList<AlbumInfo>>::create();
  TaskScope scope_;
};

}  // namespace lk
