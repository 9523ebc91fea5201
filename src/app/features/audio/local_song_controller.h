#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "core/files/file_entry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// A local file playing on the desktop, and the viewer scope it started in.
struct LocalSong {
  FileEntry entry;
  ViewerScope scope;
};

// The local song for the shell's bar: none at first, kept for the run.
class LocalSongController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasSong READ hasSong NOTIFY songChanged)
  Q_PROPERTY(QString name READ name NOTIFY songChanged)
  Q_PROPERTY(QString fileId READ fileId NOTIFY songChanged)
public:
  using QObject::QObject;

  const std::optional<LocalSong>& song() const { return song_; }
  bool hasSong() const { return song_.has_value(); }
  QString name() const { return song_ ? song_->entry.name : QString(); }
  QString fileId() const { return song_ ? song_->entry.id : QString(); }

  void set(LocalSong song);
  Q_INVOKABLE void clear();
  // Sets the song's scope back (its files, index, NAS and local sources); false
  // without a song.
  bool restoreScope(ViewerScopeController& scopes) const;

signals:
  void songChanged();

private:
  std::optional<LocalSong> song_;
};

}  // namespace lk
