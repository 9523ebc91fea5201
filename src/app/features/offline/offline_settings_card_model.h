#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/offline/offline_screen_deps.h"

class QQuickItem;

namespace lk {

// The offline settings card: space used against the budget, the budget and the
// metered upload limit, clearing the data and the way to other accounts' data.
class OfflineSettingsCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 usedBytes READ usedBytes WRITE setUsedBytes NOTIFY changed)
  Q_PROPERTY(QString usageText READ usageText NOTIFY changed)
  Q_PROPERTY(double usedFraction READ usedFraction NOTIFY changed)
  Q_PROPERTY(QVariantList budgetChoices READ budgetChoices CONSTANT)
  Q_PROPERTY(QVariantList limitChoices READ limitChoices CONSTANT)
  // The selected choice's bytes; -1 for none.
  Q_PROPERTY(qint64 selectedBudget READ selectedBudget NOTIFY changed)
  Q_PROPERTY(int selectedLimitIndex READ selectedLimitIndex NOTIFY changed)

public:
  static constexpr qint64 kBudgetChoices[] = {1073741824LL, 5368709120LL, 10737418240LL, 21474836480LL};
  static constexpr qint64 kLimitChoices[] = {5242880LL, 26214400LL, 104857600LL};

  explicit OfflineSettingsCardModel(OfflineScreenDeps deps, QObject* parent = nullptr);
  ~OfflineSettingsCardModel() override;

  qint64 usedBytes() const { return usedBytes_; }
  void setUsedBytes(qint64 bytes);
  QString usageText() const;
  double usedFraction() const;
  QVariantList budgetChoices() const;
  QVariantList limitChoices() const;
  qint64 selectedBudget() const;
  int selectedLimitIndex() const;

  Q_INVOKABLE void chooseBudget(qint64 bytes);
  Q_INVOKABLE void chooseLimit(int index);
  // The preflight over the card, then (while the card lives) the clearing.
  Q_INVOKABLE void clearOfflineData(QQuickItem* card);
  Q_INVOKABLE void openRetention();

  QCoro::Task<void> clear(QPointer<QQuickItem> card);

signals:
  void changed();
  void cleared();

private:
  QCoro::Task<void> store(std::optional<qint64> budget, std::optional<qint64> limit);

  OfflineScreenDeps deps_;
  qint64 usedBytes_ = 0;
  TaskScope scope_;
};

}  // namespace lk
