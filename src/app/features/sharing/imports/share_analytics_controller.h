#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/sharing/sharing_models.h"

namespace lk {

class SharingRepository;

// The analytics page of one public link: loaded once per opening; results that
// arrive after the page closed are dropped with it.
class ShareAnalyticsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(QString fileName READ fileName CONSTANT)
  Q_PROPERTY(QString visits READ visits NOTIFY changed)
  Q_PROPERTY(QString downloads READ downloads NOTIFY changed)
  Q_PROPERTY(QString uniqueVisitors READ uniqueVisitors NOTIFY changed)
  Q_PROPERTY(QString uniqueNote READ uniqueNote NOTIFY changed)
  Q_PROPERTY(QString lastAccessed READ lastAccessed NOTIFY changed)
  Q_PROPERTY(bool hasActivity READ hasActivity NOTIFY changed)
  // Per day in answer order: {views, downloads, label}.
  Q_PROPERTY(QVariantList daily READ daily NOTIFY changed)
  Q_PROPERTY(QString chartLabel READ chartLabel NOTIFY changed)
  // {name, known, count}.
  Q_PROPERTY(QVariantList topDownloads READ topDownloads NOTIFY changed)
  // {downloaded, text}.
  Q_PROPERTY(QVariantList recent READ recent NOTIFY changed)

public:
  enum class Status { loading, hidden, error, data };
  static constexpr char kPermissionDenied[] = "PERMISSION_DENIED";

  ShareAnalyticsController(QString linkId, QString fileName, std::shared_ptr<SharingRepository> repository,
                           QObject* parent = nullptr);

  // Loads once (later calls do nothing).
  Q_INVOKABLE void start();

  Status state() const { return status_; }
  QString status() const;
  QString errorMessage() const { return message_.value_or(QString()); }
  const QString& fileName() const { return fileName_; }
  const std::optional<ShareAnalytics>& analytics() const { return analytics_; }
  QString visits() const;
  QString downloads() const;
  QString uniqueVisitors() const;
  QString uniqueNote() const;
  QString lastAccessed() const;
  bool hasActivity() const;
  QVariantList daily() const;
  QString chartLabel() const;
  QVariantList topDownloads() const;
  QVariantList recent() const;

signals:
  void changed();

private:
  QCoro::Task<void> load();

  QString linkId_;
  QString fileName_;
  std::shared_ptr<SharingRepository> repository_;
  bool started_ = false;
  Status status_ = Status::loading;
  std::optional<ShareAnalytics> analytics_;
  std::optional<QString> message_;
  TaskScope scope_;
};

// The short date of a time as the NAS gave it (UTC, or local when held so).
QString shareShortDate(const CardTime& time);

}  // namespace lk
