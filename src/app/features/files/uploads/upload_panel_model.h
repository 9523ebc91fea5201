#pragma once

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <memory>

#include "features/files/uploads/upload_job.h"
#include "features/files/uploads/upload_panel.h"

namespace lk {

class Timer;
class TimerSource;

// The upload panel's texts, redrawn whenever the jobs change and once a second while
// any job runs (the ticker runs only then), on the kit's clock and timers.
class UploadPanelModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // UploadJob values.
  Q_PROPERTY(QVariantList jobs READ jobs WRITE setJobs NOTIFY jobsChanged)
  Q_PROPERTY(int count READ count NOTIFY jobsChanged)
  // Raised at every redraw: pass it to statsFor.
  Q_PROPERTY(int revision READ revision NOTIFY redrawn)
  Q_PROPERTY(bool tickerActive READ tickerActive NOTIFY redrawn)
  Q_PROPERTY(QString headline READ headline NOTIFY redrawn)
  Q_PROPERTY(double meanFraction READ meanFraction NOTIFY redrawn)
  Q_PROPERTY(bool anyFailed READ anyFailed NOTIFY redrawn)
  Q_PROPERTY(bool anyRunning READ anyRunning NOTIFY redrawn)
  Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY redrawn)
  Q_PROPERTY(QString firstError READ firstError NOTIFY redrawn)

public:
  explicit UploadPanelModel(QObject* parent = nullptr);
  ~UploadPanelModel() override;

  QVariantList jobs() const { return jobsVariant_; }
  void setJobs(const QVariantList& jobs);
  int count() const { return static_cast<int>(jobs_.size()); }
  int revision() const { return revision_; }
  bool tickerActive() const;
  QString headline() const { return view_.summary.headline; }
  double meanFraction() const { return view_.summary.meanFraction; }
  bool anyFailed() const { return view_.summary.anyFailed; }
  bool anyRunning() const { return view_.summary.anyRunning; }
  QString summaryLine() const { return view_.summary.line.value_or(QString()); }
  QString firstError() const { return view_.summary.firstError.value_or(QString()); }
  // The running job's transfer line of the last redraw, or "".
  Q_INVOKABLE QString statsFor(const QString& jobId, int revision) const;

  void classBegin() override {}
  void componentComplete() override;

signals:
  void jobsChanged();
  void redrawn();

private:
  void redraw();

  QVariantList jobsVariant_;
  QList<UploadJob> jobs_;
  UploadPanelView view_;
  int revision_ = 0;
  std::shared_ptr<TimerSource> timers_;
  std::unique_ptr<TimeLeftHold> hold_;
  std::unique_ptr<Timer> ticker_;
};

}  // namespace lk
