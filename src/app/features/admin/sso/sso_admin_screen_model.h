#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"

namespace lk {

class NoticeQueue;
class SsoAdminController;
struct SsoConfigDraft;

// The single-sign-on screen's side of a save and a test, and the snack bar of each new
// error of the controller while the page lives. Owned by (and gone with) the page; while
// it lives, the controller reads a newly active NAS for it.
class SsoAdminScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
  // Both outlive the model.
  SsoAdminScreenModel(SsoAdminController& controller, NoticeQueue& notices, QObject* parent = nullptr);
  ~SsoAdminScreenModel() override;

  bool saving() const { return saving_; }

  // form: issuer, clientId, clientSecret, displayName, enabled, groupsClaimName,
  // extraScopes, mappings ([{groupValue, role}] in row order). Every text goes without
  // its surrounding white space; `saved` tells whether the NAS stored it. Nothing
  // while a save runs.
  Q_INVOKABLE void save(const QVariantMap& form);
  Q_INVOKABLE void testConnection(const QString& clientId, const QString& issuer);
  // "Test connection" is offered: both texts non-blank and no save running.
  Q_INVOKABLE bool canTest(const QString& issuer, const QString& clientId) const;

  // The draft a form sends (trimmed texts, rows in order).
  static SsoConfigDraft draftOf(const QVariantMap& form);

signals:
  void savingChanged();
  void saved(bool stored);

private:
  QCoro::Task<void> runSave(QVariantMap form);

  SsoAdminController& controller_;
  QPointer<SsoAdminController> attached_;  // told when the model goes, unless gone first
  ErrorNoticeOnce errors_;
  bool saving_ = false;
  TaskScope scope_;  // last
};

}  // namespace lk
