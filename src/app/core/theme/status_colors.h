#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace lk {

// The 22 status colours of a theme, in their fixed order; the order is also the
// order in which lerp blends them.
class StatusColors {
public:
  enum Entry {
    success,
    successContainer,
    usageLow,
    warning,
    warningContainer,
    usageHigh,
    errorSoft,
    info,
    infoContainer,
    accent,
    accentContainer,
    direct,
    directContainer,
    neutral,
    neutralContainer,
    online,
    offline,
    inactive,
    badge,
    onHero,
    onHeroMuted,
    muted,
    kCount
  };

  StatusColors() = default;
  explicit StatusColors(const std::array<QColor, kCount>& entries) : entries_(entries) {}

  const QColor& operator[](Entry e) const { return entries_[static_cast<std::size_t>(e)]; }
  const std::array<QColor, kCount>& entries() const { return entries_; }
  static QString entryName(Entry e);

  static const StatusColors& light();
  static const StatusColors& dark();

  // Position by position.
  StatusColors lerp(const StatusColors& other, double t) const;

  bool operator==(const StatusColors&) const = default;

private:
  std::array<QColor, kCount> entries_{};
};

}  // namespace lk
