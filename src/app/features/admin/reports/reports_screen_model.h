#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/admin/reports/reports_models.h"

namespace lk {

class ReportsRepository;

struct ReportsScreenDeps {
  // The repository over the active NAS's client now (a new client: a new repository).
  std::function<std::shared_ptr<ReportsRepository>()> repository;
  // Asks for a folder, writes the file and reports in the notice area itself; stops
  // once the screen's life ended.
  std::function<QCoro::Task<void>(TaskScope::Life screen, QByteArray bytes, QString fileName)> saveBytes;
  // A snack bar with the text for that many milliseconds.
  std::function<void(QString text, int ms)> showNotice;
};

// The usage reports screen's state: the range, the three reports of the newest load,
// its error, and what the tabs draw. Owned by (and gone with) the page.
class ReportsScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString selectedRange READ selectedRange NOTIFY changed)
  Q_PROPERTY(QString activityRange READ activityRange NOTIFY changed)
  Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY changed)
  Q_PROPERTY(QVariantList pickerOptions READ pickerOptions NOTIFY changed)
  Q_PROPERTY(QString pickerSelected READ pickerSelected NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  // Storage tab.
  Q_PROPERTY(bool storageEmpty READ storageEmpty NOTIFY changed)
  Q_PROPERTY(QVariantList storageLines READ storageLines NOTIFY changed)
  Q_PROPERTY(QString storageChartLabel READ storageChartLabel NOTIFY changed)
  Q_PROPERTY(QString storageNotice READ storageNotice NOTIFY changed)
  Q_PROPERTY(QString storageTotalLine READ storageTotalLine NOTIFY changed)
  // Activity tab.
  Q_PROPERTY(bool activityEmpty READ activityEmpty NOTIFY changed)
  Q_PROPERTY(QVariantList activityGroups READ activityGroups NOTIFY changed)
  Q_PROPERTY(QString activityChartLabel READ activityChartLabel NOTIFY changed)
  Q_PROPERTY(QString activityNotice READ activityNotice NOTIFY changed)
  Q_PROPERTY(QVariantList topUsers READ topUsers NOTIFY changed)
  // System tab.
  Q_PROPERTY(bool systemEmpty READ systemEmpty NOTIFY changed)
  Q_PROPERTY(QVariantList systemLines READ systemLines NOTIFY changed)
  Q_PROPERTY(QString systemChartLabel READ systemChartLabel NOTIFY changed)
  Q_PROPERTY(QString systemNotice READ systemNotice NOTIFY changed)
  Q_PROPERTY(QString systemCaption READ systemCaption NOTIFY changed)

public:
  static constexpr const char* kLoadFailed = "Could not load usage reports.";
  static constexpr const char* kExportFailed = "Could not export report";
  static constexpr int kNoticeMs = 4000;

  explicit ReportsScreenModel(ReportsScreenDeps deps, QObject* parent = nullptr);
  ~ReportsScreenModel() override;

  // "1y" asks the activity report for "90d".
  static QString activityRangeOf(const QString& range);

  QString selectedRange() const { return range_; }
  QString activityRange() const { return activityRangeOf(range_); }
  int tabIndex() const { return tab_; }
  void setTabIndex(int index);
  QVariantList pickerOptions() const;
  QString pickerSelected() const { return tab_ == 1 ? activityRange() : range_; }
  bool isLoading() const { return loading_; }
  QString errorText() const { return error_.value_or(QString()); }
  bool hasError() const { return error_.has_value(); }

  bool storageEmpty() const;
  QVariantList storageLines() const;
  QString storageChartLabel() const;
  QString storageNotice() const;
  QString storageTotalLine() const;
  bool activityEmpty() const;
  QVariantList activityGroups() const;
  QString activityChartLabel() const;
  QString activityNotice() const;
  QVariantList topUsers() const;
  bool systemEmpty() const;
  QVariantList systemLines() const;
  QString systemChartLabel() const;
  QString systemNotice() const;
  QString systemCaption() const;

  const std::optional<StorageTrendReport>& storage() const { return storage_; }
  const std::optional<ActivityReport>& activity() const { return activity_; }
  const std::optional<SystemTrendReport>& system() const { return system_; }

  // Loads all three (the first load starts when the model is made; Retry).
  Q_INVOKABLE void reload();
  // A range other than the selected one becomes it and reloads; the same does nothing.
  Q_INVOKABLE void selectRange(const QString& range);
  // "storage", "activity" or "system": downloads that CSV and saves it.
  Q_INVOKABLE void exportCsv(const QString& kind);
  Q_INVOKABLE static QString bytesLabel(double value);
  Q_INVOKABLE static QString wholeLabel(double value);

  QCoro::Task<void> load();
  QCoro::Task<void> exportReport(QString kind);

signals:
  void changed();

private:
  bool showingReports() const { return !loading_ && !error_; }

  ReportsScreenDeps deps_;
  QString range_ = QStringLiteral("30d");
  int tab_ = 0;
  bool loading_ = true;
  std::optional<QString> error_;
  std::optional<StorageTrendReport> storage_;
  std::optional<ActivityReport> activity_;
  std::optional<SystemTrendReport> system_;
  int run_ = 0;  // the newest load; answers of older ones are dropped
  TaskScope scope_;
};

}  // namespace lk
