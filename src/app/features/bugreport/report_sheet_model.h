#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report.h"
#include "core/bugreport/report_sink.h"
#include "core/utils/task_scope.h"
#include "features/bugreport/report_sheet_text.h"

namespace lk {

class BugReportController;
class ReportDraftHandle;
struct ReportDraft;

// The report sheet's state and rules: the description and contact as typed, the
// screenshot consent, the picked images, what is left out for its size, and the two
// ways out (store for delivery, hand to e-mail). The sheet binds to it; it closes
// through closeRequested, with the toast text or null.
class ReportSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY sourcesChanged)
  Q_PROPERTY(QObject* draft READ draftObject WRITE setDraftObject NOTIFY sourcesChanged)
  Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
  Q_PROPERTY(QString contact READ contact WRITE setContact NOTIFY changed)
  Q_PROPERTY(int textBytes READ textBytes NOTIFY changed)
  Q_PROPERTY(QString overLimitWarning READ overLimitWarning NOTIFY changed)
  Q_PROPERTY(QString contactCounter READ contactCounter NOTIFY changed)
  Q_PROPERTY(bool hasScreenshot READ hasScreenshot NOTIFY changed)
  Q_PROPERTY(bool includeScreenshot READ includeScreenshot WRITE setIncludeScreenshot NOTIFY changed)
  Q_PROPERTY(bool screenshotShown READ screenshotShown NOTIFY changed)
  Q_PROPERTY(QByteArray screenshotBytes READ screenshotBytes NOTIFY changed)
  Q_PROPERTY(QString screenshotName READ screenshotName NOTIFY changed)
  Q_PROPERTY(QVariantList images READ imagesForQml NOTIFY changed)
  Q_PROPERTY(bool canAttach READ canAttach NOTIFY changed)
  Q_PROPERTY(bool detailsOpen READ detailsOpen WRITE setDetailsOpen NOTIFY changed)
  Q_PROPERTY(QString detailsSummary READ detailsSummary NOTIFY changed)
  Q_PROPERTY(QStringList signalLines READ signalLines NOTIFY changed)
  Q_PROPERTY(bool contactGiven READ contactGiven NOTIFY changed)
  Q_PROPERTY(QStringList droppedLines READ droppedLines NOTIFY changed)
  Q_PROPERTY(QStringList dropped READ dropped NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

public:
  // What the sheet asks of the reporter; the controller and its draft fill it.
  struct Backend {
    std::function<BugReport(const QList<Attachment>& attachments, const QString& contact, const QString& description)>
        build;
    std::function<QCoro::Task<void>(BugReport)> submit;
    std::function<QCoro::Task<SinkResult>(BugReport)> email;
    std::function<QCoro::Task<std::optional<Attachment>>()> pickImage;
  };

  explicit ReportSheetModel(QObject* parent = nullptr);
  ~ReportSheetModel() override;

  // The draft's facts the sheet shows and the backend it sends through; a
  // screenshot too large is left out here, once.
  void start(const ReportDraft& draft, Backend backend);

  QObject* controllerObject() const;
  void setControllerObject(QObject* controller);
  QObject* draftObject() const;
  void setDraftObject(QObject* draft);

  const QString& description() const { return description_; }
  void setDescription(const QString& text);
  const QString& contact() const { return contact_; }
  // Applies the contact's byte limit: a text past it keeps its leading code points
  // that fit.
  void setContact(const QString& text);
  int textBytes() const { return textBytes_; }
  QString overLimitWarning() const;
  QString contactCounter() const;
  bool hasScreenshot() const;
  bool includeScreenshot() const { return includeScreenshot_; }
  void setIncludeScreenshot(bool include);
  bool screenshotShown() const { return hasScreenshot() && includeScreenshot_; }
  QByteArray screenshotBytes() const;
  QString screenshotName() const;
  const QList<Attachment>& images() const { return images_; }
  QVariantList imagesForQml() const;
  bool canAttach() const { return images_.size() < report_sheet::kMaxImages && !busy_ && bool(backend_.pickImage); }
  bool detailsOpen() const { return detailsOpen_; }
  void setDetailsOpen(bool open);
  QString detailsSummary() const;
  QStringList signalLines() const;
  bool contactGiven() const { return !contact_.trimmed().isEmpty(); }
  QStringList droppedLines() const;
  const QStringList& dropped() const { return dropped_; }
  bool busy() const { return busy_; }
  const QString& error() const { return error_; }

  // The screenshot (when included) and then the images, as the report carries them.
  QList<Attachment> attachments() const;

  Q_INVOKABLE void removeImage(int index);
  Q_INVOKABLE void submit() { scope_.start(runSubmit()); }
  Q_INVOKABLE void email() { scope_.start(runEmail()); }
  Q_INVOKABLE void attach() { scope_.start(runAttach()); }

  QCoro::Task<void> runSubmit();
  QCoro::Task<void> runEmail();
  QCoro::Task<void> runAttach();

signals:
  void sourcesChanged();
  void changed();
  // null: close silently; a text: close and show it.
  void closeRequested(const QVariant& message);

private:
  void startFromSources();
  std::optional<BugReport> validated();
  void setBusy(bool busy);
  void setError(const QString& error);

  QPointer<BugReportController> controller_;
  QPointer<ReportDraftHandle> draftHandle_;
  bool started_ = false;
  Backend backend_;
  std::optional<Attachment> screenshot_;
  TextMap signalValues_;
  qsizetype breadcrumbs_ = 0;
  qsizetype logLines_ = 0;

  QString description_;
  QString contact_;
  int textBytes_ = 0;
  bool includeScreenshot_ = true;
  QList<Attachment> images_;
  bool detailsOpen_ = false;
  bool busy_ = false;
  QString error_;
  QStringList dropped_;
  TaskScope scope_;
};

}  // namespace lk
