#pragma once

#include <QList>
#include <QString>

#include <mutex>

#include "core/bugreport/breadcrumb.h"

namespace lk {

// The bounded trail of the last 100 crumbs, in memory only.
class BreadcrumbTrail {
public:
  static constexpr int kCapacity = 100;
  static constexpr qsizetype kMaxMessageUnits = 500;

  // Shortens the message, appends, and drops the oldest beyond 100.
  void add(const Breadcrumb& crumb);
  QList<Breadcrumb> snapshot() const;

  // At most 500 UTF-16 code units, never ending in the first half of a surrogate pair.
  static QString truncate(const QString& text);

private:
  mutable std::mutex mutex_;
  QList<Breadcrumb> ring_;
};

}  // namespace lk
