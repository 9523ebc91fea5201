#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report_controller.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/bugreport/report_draft_handle.h"

namespace lk {

class EndOfFrame;
class Timer;
class TimerSource;

// The overlay host's state: the pull tab's place, the capture and the open sheet, the
// toast after it closed. The host (BugReportOverlayHost.qml) draws from it; the flows
// live here so they run on the injected frames and timers.
class BugReportHostState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lk::BugReportController* controller READ controller WRITE setController NOTIFY controllerChanged)
  // The item whose subtree is the screenshot (the content's boundary).
  Q_PROPERTY(QQuickItem* boundary READ boundary WRITE setBoundary NOTIFY boundaryChanged)
  Q_PROPERTY(double devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY devicePixelRatioChanged)
  // The overlay's width minus the tab's.
  Q_PROPERTY(double trackWidth READ trackWidth WRITE setTrackWidth NOTIFY trackWidthChanged)
  Q_PROPERTY(double tabPosition READ tabPosition NOTIFY tabPositionChanged)
  Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
  Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
  Q_PROPERTY(lk::ReportDraftHandle* draft READ draft NOTIFY draftChanged)
  // The toast's text; "" while none shows.
  Q_PROPERTY(QString toast READ toast NOTIFY toastChanged)

public:
  static constexpr double kTabWidth = 44;
  static constexpr qint64 kToastMs = 4000;

  explicit BugReportHostState(QObject* parent = nullptr);
  ~BugReportHostState() override;

  BugReportController* controller() const { return controller_; }
  void setController(BugReportController* controller);
  QQuickItem* boundary() const { return boundary_; }
  void setBoundary(QQuickItem* boundary);
  double devicePixelRatio() const { return devicePixelRatio_; }
  void setDevicePixelRatio(double ratio);
  double trackWidth() const { return trackWidth_; }
  void setTrackWidth(double width);
  double tabPosition() const { return tabPosition_; }
  bool isOpen() const { return open_; }
  bool capturing() const { return capturing_; }
  ReportDraftHandle* draft() const { return draft_.get(); }
  QString toast() const { return toast_; }

  // The tab's tap and every open request: nothing while open or capturing.
  Q_INVOKABLE void openSheet();
  // message: a text shows as the toast for 4 s; null, undefined or "" closes silently.
  Q_INVOKABLE void close(const QVariant& message);
  Q_INVOKABLE void dragDelta(double dx);
  Q_INVOKABLE void dragEnd();

  // Tests: the frames and timers; KitServices' of this object's engine otherwise.
  void setEndOfFrameForTesting(std::shared_ptr<EndOfFrame> frames) { frames_ = std::move(frames); }
  void setTimersForTesting(std::shared_ptr<TimerSource> timers);

signals:
  void controllerChanged();
  void boundaryChanged();
  void devicePixelRatioChanged();
  void trackWidthChanged();
  void tabPositionChanged();
  void openChanged();
  void capturingChanged();
  void draftChanged();
  void toastChanged();

private:
  QCoro::Task<void> runOpen();
  QCoro::Task<void> loadPosition(BugReportController* controller);
  QCoro::Task<void> waitForFrameEnd();
  EndOfFrame* frames();
  TimerSource* timers();
  void setTabPosition(double position);
  void setCapturing(bool capturing);
  void setOpen(bool open, std::unique_ptr<ReportDraftHandle> draft);
  void setToast(const QString& text);

  QPointer<BugReportController> controller_;
  QMetaObject::Connection requests_;
  QPointer<QQuickItem> boundary_;
  double devicePixelRatio_ = 1;
  double trackWidth_ = 0;
  double tabPosition_ = 0.5;
  bool open_ = false;
  bool capturing_ = false;
  std::unique_ptr<ReportDraftHandle> draft_;
  QString toast_;
  std::shared_ptr<EndOfFrame> frames_;
  std::shared_ptr<TimerSource> timers_;
  std::unique_ptr<Timer> toastTimer_;
  // The end of frame being waited for; settled when the host goes.
  std::shared_ptr<Pending<void>> frameEnd_;
  bool gone_ = false;
  TaskScope scope_;
};

}  // namespace lk
