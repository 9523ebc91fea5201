/*
 * Turns a table of hex strings into a light and a dark colour set and blends any two sets. The two
 * accessors each build their set through make() on first use and then hand out the same object.
 * The table, the name list and the Entry enum are tied together only by position, so an entry
 * added, removed or moved in one has to change in the others too.
 */
#include "core/theme/status_colors.h"

#include "core/theme/color_lerp.h"

#include <utility>

namespace lk {

namespace {
// The status table in its fixed order: light value, dark value.
const std::array<std::pair<const char*, const char*>, StatusColors::kCount> kEntries = {{
    {"#12805A", "#4FD19A"},     {"#DDF3E8", "#0F2E22"}, {"#12805A", "#4ADE80"}, {"#A45F00", "#F0B453"},
    {"#FDF0D8", "#33260F"},     {"#EA580C", "#FB923C"}, {"#FEF2F1", "#2B1514"}, {"#075A8A", "#93D4F6"},
    {"#E2F2FB", "#0F2C3E"},     {"#9333EA", "#9333EA"}, {"#F3E8FF", "#2E1065"}, {"#0B6A62", "#86E3D6"},
    {"#DCF3EF", "#0D302C"},     {"#51606F", "#9FB0C1"}, {"#F0F4F8", "#0E1720"}, {"#12805A", "#4FD19A"},
    {"#C0362C", "#F3837A"},     {"#C5D0DC", "#2E4156"}, {"#C0362C", "#F3837A"}, {"#FFFFFF", "#FFFFFF"},
    {"#B3FFFFFF", "#B3FFFFFF"}, {"#64717F", "#8597AB"},
}};

StatusColors make(bool dark) {
  std::array<QColor, StatusColors::kCount> out;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    // Qt reads eight hex digits as alpha first: "#B3FFFFFF" is white with alpha 0xB3, or 179 of
    // 255, while six digits give an opaque colour.
    out[i] = QColor(QString::fromLatin1(dark ? kEntries[i].second : kEntries[i].first));
  }
  return StatusColors(out);
}
}  // namespace

// Looks the name up by enum value. kCount and values outside the enum give a null string instead
// of reading past the array.
QString StatusColors::entryName(Entry e) {
  static const char* const names[kCount] = {"success",
                                            "successContainer",
                                            "usageLow",
                                            "warning",
                                            "warningContainer",
                                            "usageHigh",
                                            "errorSoft",
                                            "info",
                                            "infoContainer",
                                            "accent",
                                            "accentContainer",
                                            "direct",
                                            "directContainer",
                                            "neutral",
                                            "neutralContainer",
                                            "online",
                                            "offline",
                                            "inactive",
                                            "badge",
                                            "onHero",
                                            "onHeroMuted",
                                            "muted"};
  return e >= 0 && e < kCount ? QString::fromLatin1(names[e]) : QString();
}

// The function-local static is initialised once, even with concurrent first calls, and the
// returned reference stays valid until static destruction at exit.
const StatusColors& StatusColors::light() {
  static const StatusColors colors = make(false);
  return colors;
}

const StatusColors& StatusColors::dark() {
  static const StatusColors colors = make(true);
  return colors;
}

// Both sets share one order, so equal indexes mean the same role; t is passed on to lerpColor
// unchanged.
StatusColors StatusColors::lerp(const StatusColors& other, double t) const {
  std::array<QColor, kCount> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = lerpColor(entries_[i], other.entries_[i], t);
  return StatusColors(out);
}

}  // namespace lk
