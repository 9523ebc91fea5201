#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace lk {

// What the event dispatch needs of the file browser.
class RealtimeFilesBrowser {
public:
  virtual ~RealtimeFilesBrowser() = default;
  // Reloads the open folder silently 400 ms after the last call, while a drive is
  // open and nothing is loading.
  virtual void scheduleRealtimeRefresh() = 0;
  // The NAS being browsed; none while the browser shows the active NAS.
  virtual std::optional<QString> browseNasId() const = 0;
  // The open drive, if any.
  virtual std::optional<QString> driveId() const = 0;
  // Drive gone: not slow, not loading, with this error.
  virtual void showDriveGone(const QString& error) = 0;
};

// The update controller: takes every "update:" event.
class RealtimeUpdateSink {
public:
  virtual ~RealtimeUpdateSink() = default;
  virtual void ingest(const QJsonObject& event) = 0;
};

// The in-app notification list: turns "alert:new" and the "file:" family into
// notifications (a file event as a file change), and ignores the rest.
class RealtimeNotificationSink {
public:
  virtual ~RealtimeNotificationSink() = default;
  virtual void offerEvent(const QJsonObject& event) = 0;
};

}  // namespace lk
