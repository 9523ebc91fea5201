#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/data_plane_card_entry.h"
#include "core/utils/task_scope.h"
#include "features/settings/nas_removal/nas_removal_steps.h"

class QQuickItem;

namespace lk {

// deviceResetCompletedProvider: the NAS the reset dialog has just reset, kept for the
// graph's life; cleared at every opening.
using DeviceResetCompleted = std::shared_ptr<std::optional<QString>>;

// The content of "Reset This Device": the pick (the card's entries and which answer),
// the typed confirmation, the reset of the picked NAS (switched to first when it is
// not the active one) and the new claim code.
class ResetDeviceDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString step READ step NOTIFY changed)
  // [{ id, name, address, connected, probed, reachable }]
  Q_PROPERTY(QVariantList options READ options NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool probesStarted READ probesStarted NOTIFY changed)
  Q_PROPERTY(bool probesDone READ probesDone NOTIFY changed)
  Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
  Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed)
  Q_PROPERTY(QString confirmText READ confirmText WRITE setConfirmText NOTIFY changed)
  Q_PROPERTY(bool canErase READ canErase NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString claimCode READ claimCode NOTIFY changed)

public:
  enum class Step { pick, confirm, done };

  static constexpr const char* kConfirmWord = "RESET";
  static constexpr const char* kNotInAccountText =
      "This NAS is no longer in your account. Close this dialog and try again.";
  static constexpr const char* kRejectedText =
      "The device rejected the confirmation. Close this dialog and start over.";

  ResetDeviceDialog(std::shared_ptr<const NasRemovalDeps> deps, DeviceResetCompleted completed, QQuickItem* context,
                    QObject* parent = nullptr);
  ~ResetDeviceDialog() override;

  Step stepValue() const { return step_; }
  QString step() const;
  QVariantList options() const;
  bool loading() const;
  bool probesStarted() const { return probesStarted_; }
  bool probesDone() const { return reachable_.has_value(); }
  QString selectedId() const { return selectedId_.value_or(QString()); }
  QString selectedName() const { return selectedName_; }
  QString confirmText() const { return confirmText_; }
  void setConfirmText(const QString& text);
  bool canErase() const;
  bool submitting() const { return submitting_; }
  bool busy() const { return busy_; }
  QString errorText() const { return error_; }
  QString claimCode() const { return claimCode_; }
  // The reachability map once the probes ended.
  const std::optional<QHash<QString, bool>>& reachability() const { return reachable_; }

  // Once per dialog, for the entries listed now (the page calls it after the first
  // frame with a non-empty list).
  Q_INVOKABLE void startProbes();
  // A reachable NAS tapped.
  Q_INVOKABLE void select(const QString& deviceId);
  Q_INVOKABLE void back();
  // "Erase & Reset" and the field's submit.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void dialogClosed();

  QCoro::Task<void> runSubmit(QString deviceId);

signals:
  void changed();

private:
  struct ProbeRound;
  QList<CardNasEntry> entries() const;
  QCoro::Task<void> probeUrl(std::shared_ptr<ProbeRound> round, QString deviceId, QString url);
  void probeEnded(const std::shared_ptr<ProbeRound>& round);
  void fail(QString text);

  std::shared_ptr<const NasRemovalDeps> deps_;
  DeviceResetCompleted completed_;
  QPointer<QQuickItem> context_;
  Step step_ = Step::pick;
  QString confirmText_;
  QString error_;
  bool submitting_ = false;
  bool busy_ = false;
  QString claimCode_;
  std::optional<QString> selectedId_;
  QString selectedName_;
  std::optional<QHash<QString, bool>> reachable_;
  bool probesStarted_ = false;
  bool shown_ = true;
  TaskScope scope_;  // last
};

}  // namespace lk
