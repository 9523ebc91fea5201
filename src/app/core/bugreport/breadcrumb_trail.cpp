#include "core/bugreport/breadcrumb_trail.h"

namespace lk {

QString BreadcrumbTrail::truncate(const QString& text) {
  QString out = text.size() > kMaxMessageUnits ? text.left(kMaxMessageUnits) : text;
  if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  return out;
}

void BreadcrumbTrail::add(const Breadcrumb& crumb) {
  const QString shortened = truncate(crumb.message());
  // A cut can split a pattern that was masked as a whole, so mask the cut text again.
  const Breadcrumb kept =
      shortened == crumb.message() ? crumb : Breadcrumb(crumb.kind(), crumb.area(), shortened, crumb.ts());
  std::lock_guard lock(mutex_);
  ring_.append(kept);
  while (ring_.size() > kCapacity) ring_.removeFirst();
}

QList<Breadcrumb> BreadcrumbTrail::snapshot() const {
  std::lock_guard lock(mutex_);
  return ring_;
}

}  // namespace lk
