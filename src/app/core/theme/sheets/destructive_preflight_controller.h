#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "core/theme/sheets/save_first_orchestrator.h"
#include "core/utils/task_scope.h"

namespace lk {

// The body of the destructive preflight sheet: which view it shows, its live texts,
// and the engine it runs after "Save them first". The sheet's QML binds to it and
// closes the modal with `decided`. Destroying it (the sheet closed or dismissed) tells
// a running engine to keep, and its later snapshots and result are dropped.
class DestructivePreflightController : public QObject {
  Q_OBJECT
  // "warning", "saving", "conflict", "giveUp" or "error".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString warningText READ warningText CONSTANT)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
  Q_PROPERTY(int bannerTone READ bannerTone NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString countsText READ countsText NOTIFY changed)
  Q_PROPERTY(QString timeText READ timeText NOTIFY changed)

public:
  DestructivePreflightController(DirtyPreflightResult scan, SaveFirstOrchestratorFactory factory,
                                 QObject* parent = nullptr);
  ~DestructivePreflightController() override;

  QString view() const;
  QString warningText() const;
  QString bannerText() const;
  int bannerTone() const;
  double progress() const;
  QString countsText() const;
  QString timeText() const;

  // Warning and error views: close with "keep" or "delete".
  Q_INVOKABLE void keepCopies();
  Q_INVOKABLE void deleteCopies();
  // "Save them first" and the error view's "Try again": a fresh engine runs.
  Q_INVOKABLE void saveFirst();
  // Saving, conflict and give-up views: tell the running engine.
  Q_INVOKABLE void engineKeep();
  Q_INVOKABLE void engineDeleteAnyway();
  Q_INVOKABLE void engineTryAgain();

  bool hasEngine() const { return engine_ != nullptr; }
  int enginesMade() const { return enginesMade_; }

signals:
  void changed();
  // "allClean", "keep" or "delete": the sheet closes with it.
  void decided(const QString& decision);

private:
  QCoro::Task<void> run(std::shared_ptr<SaveFirstOrchestrator> engine);
  void snapshot(const SaveFirstOrchestrator* from, const SaveFirstSnapshot& s);

  const DirtyPreflightResult scan_;
  const SaveFirstOrchestratorFactory factory_;
  std::shared_ptr<SaveFirstOrchestrator> engine_;
  std::optional<SaveFirstSnapshot> lastSnapshot_;
  bool failed_ = false;
  int enginesMade_ = 0;
  TaskScope scope_;
};

}  // namespace lk
