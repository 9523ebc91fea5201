#pragma once

#include <QObject>

namespace lk {

// Four counters that screens watch and reload on; each rises by one per matching
// event and lives as long as the composition root.
class RealtimeSignals : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mediaEvents READ mediaEvents NOTIFY mediaEventsChanged)
  Q_PROPERTY(int driveEvents READ driveEvents NOTIFY driveEventsChanged)
  Q_PROPERTY(int membersEvents READ membersEvents NOTIFY membersEventsChanged)
  Q_PROPERTY(int albumImportEvents READ albumImportEvents NOTIFY albumImportEventsChanged)
public:
  using QObject::QObject;

  int mediaEvents() const { return media_; }
  int driveEvents() const { return drive_; }
  int membersEvents() const { return members_; }
  int albumImportEvents() const { return albumImport_; }

  void raiseMedia() { emit mediaEventsChanged(++media_); }
  void raiseDrive() { emit driveEventsChanged(++drive_); }
  void raiseMembers() { emit membersEventsChanged(++members_); }
  void raiseAlbumImport() { emit albumImportEventsChanged(++albumImport_); }

signals:
  void mediaEventsChanged(int value);
  void driveEventsChanged(int value);
  void membersEventsChanged(int value);
  void albumImportEventsChanged(int value);

private:
  int media_ = 0;
  int drive_ = 0;
  int members_ = 0;
  int albumImport_ = 0;
};

}  // namespace lk
