#pragma once

#include <QHash>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

// The set-up page as the file browser opens it, waiting for its result: each push
// carries an id in the route's extra; the page answers true once set-up is done and
// "Done" closed it, and a page that goes any other way answers false.
class E2eeSetupRequests : public QObject {
  Q_OBJECT

public:
  // Pushes the set-up page with the extra.
  using PushPage = std::function<void(const QVariant& extra)>;

  explicit E2eeSetupRequests(PushPage push, QObject* parent = nullptr);
  ~E2eeSetupRequests() override;

  // Pushes the page and waits for its answer (false without a way to push it).
  QCoro::Task<bool> push();
  // The request id a page's extra carries, none for a page opened by its route.
  static std::optional<int> requestIn(const QVariant& extra);
  // The page's answer; only the first for an id counts.
  void answer(int id, bool completed);

private:
  PushPage push_;
  int next_ = 0;
  QHash<int, std::shared_ptr<Pending<bool>>> open_;
  TaskScope scope_;
};

}  // namespace lk
