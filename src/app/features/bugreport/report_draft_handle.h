/*
 * Wraps a report draft so that QML can read its fields and counts. The draft is moved in once and
 * never changes, which is why the properties can be constant and need no signals. C++ code takes
 * the whole draft by reference instead.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include "core/bugreport/bug_report_controller.h"

namespace lk {

// The open sheet's draft as QML sees it: the fixed snapshot and a few counts for the
// details lines. Made by the overlay host when the sheet opens.
class ReportDraftHandle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the overlay host")
  Q_PROPERTY(QString reportId READ reportId CONSTANT)
  Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
  Q_PROPERTY(int signalCount READ signalCount CONSTANT)
  Q_PROPERTY(int breadcrumbCount READ breadcrumbCount CONSTANT)
  Q_PROPERTY(int currentLogCount READ currentLogCount CONSTANT)
  Q_PROPERTY(int previousLogCount READ previousLogCount CONSTANT)
  Q_PROPERTY(bool hasScreenshot READ hasScreenshot CONSTANT)
  Q_PROPERTY(QString screenshotName READ screenshotName CONSTANT)
  Q_PROPERTY(int screenshotSize READ screenshotSize CONSTANT)

public:
  explicit ReportDraftHandle(ReportDraft draft, QObject* parent = nullptr)
      : QObject(parent), draft_(std::move(draft)) {}

  // The reference lives only as long as this handle, which the host deletes soon after the sheet
  // closes. Copy the draft to keep it longer, as the sheet model does.
  const ReportDraft& draft() const { return draft_; }

  QString reportId() const { return draft_.id; }
  QDateTime createdAt() const { return draft_.createdAt; }
  int signalCount() const { return static_cast<int>(draft_.signalValues.size()); }
  int breadcrumbCount() const { return static_cast<int>(draft_.breadcrumbs.size()); }
  int currentLogCount() const { return static_cast<int>(draft_.logs.size()); }
  int previousLogCount() const { return static_cast<int>(draft_.previousSession.size()); }
  bool hasScreenshot() const { return draft_.screenshot.has_value(); }
  // Without a screenshot the name is empty and the size below is 0, so QML need not ask first.
  QString screenshotName() const { return draft_.screenshot ? draft_.screenshot->name : QString(); }
  int screenshotSize() const { return draft_.screenshot ? static_cast<int>(draft_.screenshot->bytes.size()) : 0; }

private:
  const ReportDraft draft_;
};

}  // namespace lk
