/*
 * Answers QML's questions about figures, device cards, rows and inputs by passing them to the
 * shared C++ rules. Numbers from QML are brought into range on the way in: enum ints go through
 * methodOf, stateOf or toneOf, and byte counts through bytesOf. Results go back as types QML can
 * read, such as strings, colours, lists and maps. No call keeps state, so calls can come in any
 * order.
 */
#include "core/theme/quick/kit_format.h"

#include <cmath>

#include "core/theme/app_colors.h"
#include "core/theme/app_status_tone.h"
#include "core/theme/components/backup_row_state.h"
#include "core/theme/components/figure_rules.h"
#include "core/theme/components/row_rules.h"
#include "core/theme/connection_method.h"

namespace lk {

namespace {
// The bound takes direct as the highest value: a method added after it would come out as lan until
// the bound is moved. Both -1 and a number past direct give lan.
ConnectionMethod methodOf(int m) {
  if (m < 0 || m > static_cast<int>(ConnectionMethod::direct)) return ConnectionMethod::lan;
  return static_cast<ConnectionMethod>(m);
}
// An int out of range reads as idle. As above, the bound holds only while paused is the last
// state.
BackupRowState stateOf(int s) {
  if (s < 0 || s > static_cast<int>(BackupRowState::paused)) return BackupRowState::idle;
  return static_cast<BackupRowState>(s);
}
AppStatusTone toneOf(int t) {
  if (t < 0 || t > static_cast<int>(AppStatusTone::direct)) return AppStatusTone::neutral;
  return static_cast<AppStatusTone>(t);
}
// Byte counts from JavaScript numbers; anything not a finite count is 0.
qint64 bytesOf(double v) { return std::isfinite(v) && v > 0 ? static_cast<qint64>(std::llround(v)) : 0; }
// Spells the rectangle out as plain numbers under the names that the QML side reads.
QVariantMap rectMap(const QRectF& r) {
  return {{QStringLiteral("x"), r.x()},
          {QStringLiteral("y"), r.y()},
          {QStringLiteral("width"), r.width()},
          {QStringLiteral("height"), r.height()}};
}
}  // namespace

QString KitFormat::usageFillRole(double level) const {
  // There is no default case, so a compiler can warn when a new fill has no case; usageLow leaves
  // the switch for the return below it.
  switch (FigureRules::usageFill(level)) {
    case FigureRules::UsageFill::error:
      return QStringLiteral("error");
    case FigureRules::UsageFill::usageHigh:
      return QStringLiteral("usageHigh");
    case FigureRules::UsageFill::warning:
      return QStringLiteral("warning");
    case FigureRules::UsageFill::usageLow:
      break;
  }
  return QStringLiteral("usageLow");
}

QString KitFormat::drivesHealthyLabel(int healthy, int total, int unknown) const {
  return FigureRules::drivesHealthyLabel(healthy, total, unknown);
}
QColor KitFormat::temperatureColor(double celsius) const { return FigureRules::temperatureColor(celsius); }
QString KitFormat::temperatureText(double celsius) const { return FigureRules::temperatureText(celsius); }
QString KitFormat::percentText(double fraction) const { return FigureRules::percentText(fraction); }
// Both counts are rounded to whole bytes first, so 1.6 counts as 2. NaN, infinity and negative
// numbers count as 0, which means an infinite free space is no space at all.
bool KitFormat::spaceFits(double neededBytes, double freeBytes) const {
  return FigureRules::spaceFits(bytesOf(neededBytes), bytesOf(freeBytes));
}
QString KitFormat::spaceSummaryText(double neededBytes, double freeBytes, const QString& destination,
                                    int unknownSizeCount) const {
  return FigureRules::spaceSummaryText(bytesOf(neededBytes), bytesOf(freeBytes), destination, unknownSizeCount);
}

QString KitFormat::connectionMethodLabel(int method) const {
  switch (methodOf(method)) {
    case ConnectionMethod::wifi:
      return QStringLiteral("WIFI");
    case ConnectionMethod::relay:
      return QStringLiteral("INTERNET");
    case ConnectionMethod::direct:
      return QStringLiteral("DIRECT");
    case ConnectionMethod::lan:
      break;
  }
  return QStringLiteral("LAN");
}

QVariantList KitFormat::deviceCardGradient(bool online, int method) const {
  QVariantList out;
  // The method matters only while online; every offline card gets the same gradient.
  for (const QColor& c : online ? AppColors::connectionGradientOf(methodOf(method)) : AppColors::offlineGradient())
    out.append(c);
  return out;
}

QString KitFormat::deviceCardShadow(bool online, int method) const {
  // Tested before the method, so an offline card keeps no trace of how it was last connected.
  if (!online) return QStringLiteral("offline");
  switch (methodOf(method)) {
    case ConnectionMethod::relay:
      return QStringLiteral("relay");
    case ConnectionMethod::direct:
      return QStringLiteral("direct");
    // Both local methods share one shadow set, which is also what an int out of range gets, since
    // methodOf turns it into lan.
    case ConnectionMethod::lan:
    case ConnectionMethod::wifi:
      break;
  }
  return QStringLiteral("hero");
}

QColor KitFormat::heroTrack() const { return AppColors::heroTrack(); }

QString KitFormat::notificationGlyph(int tone) const { return RowRules::notificationGlyph(toneOf(tone)); }

QString KitFormat::destinationNoticeText(const QStringList& viewers) const {
  return RowRules::destinationNoticeText(viewers);
}

// The int is the C++ enum's own value, the form that backupRowLook and backupStatusLine take back
// through stateOf.
int KitFormat::backupRowState(const QString& text) const { return static_cast<int>(backupRowStateFromText(text)); }

QVariantMap KitFormat::backupRowLook(int state) const {
  // The lk:: is needed: inside this method the plain name finds the member of the same name, which
  // hides the free function.
  const BackupRowLook look = lk::backupRowLook(stateOf(state));
  // The role for any colour other than the two tested below.
  QString role = QStringLiteral("onSurfaceVariant");
  if (look.colour == BackupRowLook::Colour::success) role = QStringLiteral("success");
  if (look.colour == BackupRowLook::Colour::error) role = QStringLiteral("error");
  return {{QStringLiteral("label"), look.label}, {QStringLiteral("glyph"), look.glyph}, {QStringLiteral("role"), role}};
}

QString KitFormat::backupStatusLine(int state, const QString& lastRunAt) const {
  return lk::backupStatusLine(stateOf(state), timeAsCarried(lastRunAt));
}

QVariantMap KitFormat::studioMark(double imageWidth, double imageHeight, double boxWidth, double boxHeight) const {
  // The shown flag travels with both rectangles, so QML can read all three from a single call.
  const RowRules::StudioMark m = RowRules::studioMark(QSizeF(imageWidth, imageHeight), QSizeF(boxWidth, boxHeight));
  return {{QStringLiteral("shown"), m.shown},
          {QStringLiteral("picture"), rectMap(m.picture)},
          {QStringLiteral("mark"), rectMap(m.mark)}};
}

QString KitFormat::otpDigits(const QString& text, int length) const { return RowRules::otpDigits(text, length); }

int KitFormat::otpActiveBox(int textLength, int length, bool enabled, bool focused) const {
  return RowRules::otpActiveBox(textLength, length, enabled, focused);
}

}  // namespace lk
