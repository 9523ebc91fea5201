#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/theme/sheets/save_first_orchestrator.h"
#include "core/theme/sheets/unsaved_data.h"

namespace lk {

// The sheets that ask about this device's unsaved offline data. Each opens the shared
// modal (no action row, never locked) and answers with the user's choice, or none
// when the user dismissed it.
QCoro::Task<std::optional<DirtyDataDecision>> showDestructivePreflightSheet(QQuickItem* context,
                                                                            DirtyPreflightResult scan,
                                                                            SaveFirstOrchestratorFactory engines);
QCoro::Task<std::optional<LogoutDataChoice>> showLogoutDataSheet(QQuickItem* context, PendingSyncSummary summary);
QCoro::Task<std::optional<PendingSyncChoice>> showPendingSyncSheet(QQuickItem* context, PendingSyncList list,
                                                                   bool deleteAfterSync);

// The same sheets for QML (the gallery); each returns the open modal, whose
// finished(result) carries "keep", "delete", "allClean", "waitHere",
// "syncInBackground" or "skip", or undefined when dismissed.
class KitSheets : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KitSheets)
  QML_SINGLETON

public:
  explicit KitSheets(QObject* parent = nullptr) : QObject(parent) {}

  static KitSheets* of(QQmlEngine* engine);

  QObject* openDestructivePreflight(QQuickItem* context, DirtyPreflightResult scan,
                                    SaveFirstOrchestratorFactory engines);
  QObject* openLogoutData(QQuickItem* context, const PendingSyncSummary& summary);
  QObject* openPendingSync(QQuickItem* context, const PendingSyncList& list, bool deleteAfterSync);

  // items: [{ fileId, name, lastEdit (ISO 8601 text), size }].
  Q_INVOKABLE QObject* showLogoutDataSheet(QQuickItem* context, int pendingCount);
  Q_INVOKABLE QObject* showPendingSyncSheet(QQuickItem* context, const QVariantList& items, bool deleteAfterSync);
  // Without an engine: "Save them first" ends in the error view.
  Q_INVOKABLE QObject* showDestructivePreflightSheet(QQuickItem* context, int count, double totalBytes);
  // A preflight body's controller (for a body shown outside a modal).
  Q_INVOKABLE QObject* preflightController(int count, double totalBytes);
  // The rows of the pending sync sheet: fileId, name, edited ("edited 1h ago").
  QVariantList pendingSyncRows(const PendingSyncList& list) const;

private:
  QQmlComponent* body(const char* file, QPointer<QQmlComponent>& cache);
  QObject* open(QQuickItem* context, QQmlComponent* body, const QString& title, const QVariantMap& properties);

  QPointer<QQmlComponent> preflight_;
  QPointer<QQmlComponent> logout_;
  QPointer<QQmlComponent> pending_;
};

}  // namespace lk
