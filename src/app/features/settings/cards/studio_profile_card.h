#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/studio_profile.h"

namespace lk {

// The settings card "Studio branding" over the studio profile provider: which body
// shows, the name field (filled once from the first loaded profile), the pending
// logo removal and the save.
class StudioProfileCardModel : public QObject {
  Q_OBJECT
  // "loading", "unsupported", "failed" or "form".
  Q_PROPERTY(QString face READ face NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(bool nameTooLong READ nameTooLong NOTIFY changed)
  Q_PROPERTY(bool logoShown READ logoShown NOTIFY changed)
  Q_PROPERTY(QString logoName READ logoName NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(QString saveError READ saveError NOTIFY changed)

public:
  static constexpr const char* kTooLong = "Use 80 characters or fewer.";

  explicit StudioProfileCardModel(StudioProfileProvider* provider, QObject* parent = nullptr);
  ~StudioProfileCardModel() override;

  QString face() const;
  QString name() const { return name_; }
  bool nameTooLong() const;
  bool logoShown() const;
  QString logoName() const;
  bool saving() const { return saving_; }
  QString saveError() const { return saveError_; }

  // Every keystroke.
  Q_INVOKABLE void setName(const QString& name);
  // Marks the logo for removal; nothing is sent until Save.
  Q_INVOKABLE void removeLogo();
  Q_INVOKABLE void save();
  Q_INVOKABLE void retry();

signals:
  void changed();

private:
  void follow();
  QCoro::Task<void> runSave();

  QPointer<StudioProfileProvider> provider_;
  QString name_;
  bool filled_ = false;
  bool pendingRemove_ = false;
  bool saving_ = false;
  QString saveError_;
  TaskScope scope_;
};

}  // namespace lk
