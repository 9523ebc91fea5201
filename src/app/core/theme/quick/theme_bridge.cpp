/*
 * Keeps the theme that QML reads in step with the chosen mode and the desktop's palette. A change
 * of either goes through retarget(), which starts the animation when the outcome differs. Each
 * tick blends from_ towards the target theme and gives the result to apply(), which refills the
 * property maps and emits themeChanged(). The maps are created once and only their entries change,
 * which is why their properties can be CONSTANT.
 */
#include "core/theme/quick/theme_bridge.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "core/theme/app_status_tone.h"
#include "core/theme/color_lerp.h"
#include "core/theme/components/avatar_initials.h"
#include "core/theme/components/layout_rules.h"
#include "core/theme/quick/kit_fonts.h"
#include "core/theme/quick/theme_values.h"

namespace lk {

namespace {
// An index out of range becomes neutral; the upper bound holds only while direct is the last tone.
AppStatusTone toneOf(int index) {
  if (index < 0 || index > static_cast<int>(AppStatusTone::direct)) return AppStatusTone::neutral;
  return static_cast<AppStatusTone>(index);
}
}  // namespace

ThemeBridge::ThemeBridge(QObject* parent)
    : QObject(parent),
      blended_(AppTheme::light()),
      from_(AppTheme::light()),
      colors_(new QQmlPropertyMap(this)),
      text_(new QQmlPropertyMap(this)),
      status_(new QQmlPropertyMap(this)),
      charts_(new QQmlPropertyMap(this)),
      tokens_(new QQmlPropertyMap(this)),
      shadows_(new QQmlPropertyMap(this)) {
  // Comes before the first apply() below, which builds the QFont values of the type scale.
  ensureKitFontsLoaded();

  animation_.setDuration(200);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // Looked up on each tick from targetDark_, so the one connection serves switches in both
    // directions.
    const ThemeData& target = targetDark_ ? AppTheme::dark() : AppTheme::light();
    apply(ThemeData::lerp(from_, target, v.toDouble()));
  });
  connect(&animation_, &QVariantAnimation::stateChanged, this, &ThemeBridge::animatingChanged);

  systemDark_ = detectSystemDark();
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  // Set here and not through retarget(), so the first theme appears without a blend.
  targetDark_ = systemDark_;
  apply(targetDark_ ? AppTheme::dark() : AppTheme::light());
}

ThemeBridge::~ThemeBridge() = default;

bool ThemeBridge::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees the events of other objects too; the second test takes
  // the palette change only when it is addressed to the application itself.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
    setSystemDark(detectSystemDark());
  }
  return QObject::eventFilter(watched, event);
}

bool ThemeBridge::detectSystemDark() const {
  // Qt 6.4 has no colour-scheme hint: a dark window palette means a dark desktop.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // Lightness runs from 0 to 255, so 128 splits it in half: a window colour of #202020 has
  // lightness 32 and counts as dark.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void ThemeBridge::setMode(int mode) {
  if (mode < System || mode > Dark || mode == mode_) return;
  mode_ = mode;
  emit modeChanged();
  retarget();
}

void ThemeBridge::setSystemDark(bool dark) {
  if (dark == systemDark_) return;
  systemDark_ = dark;
  // darkChanged also notifies systemDark, so in System mode a flip emits it here and again in
  // retarget().
  emit darkChanged();
  retarget();
}

bool ThemeBridge::animating() const { return animation_.state() == QAbstractAnimation::Running; }

void ThemeBridge::retarget() {
  const bool dark = mode_ == Dark || (mode_ == System && systemDark_);
  // A mode change with the same outcome, such as System to Dark on a dark desktop, ends here
  // without an animation.
  if (dark == targetDark_) return;
  targetDark_ = dark;
  emit darkChanged();
  // Start from what is on screen, so a switch during a switch does not jump.
  from_ = blended_;
  // start() does nothing on a running animation, so it has to be stopped first to get the full 200
  // ms from the new from_.
  animation_.stop();
  animation_.start();
}

void ThemeBridge::finishAnimation() {
  if (!animating()) return;
  // The final colours go in while the switch still counts as running: items that fade
  // their own colours only outside a switch would otherwise start a fade of their own.
  apply(targetDark_ ? AppTheme::dark() : AppTheme::light());
  animation_.stop();
}

void ThemeBridge::apply(const ThemeData& data) {
  // Stored before the signal below, because current() and tones() read blended_ when QML reacts to
  // themeChanged().
  blended_ = data;
  const ThemeValues v = ThemeValues::of(blended_);
  colors_->insert(v.colors);
  status_->insert(v.status);
  tokens_->insert(v.tokens);
  text_->insert(v.text);
  shadows_->insert(v.shadows);
  charts_->insert(v.charts);
  emit themeChanged();
}

QVariantList ThemeBridge::tones() const {
  QVariantList out;
  // The position in the list is the tone's index, and the colours come from the blended theme, so
  // they move along with a running switch.
  for (int i = 0; i <= static_cast<int>(AppStatusTone::direct); ++i) {
    const ToneColors c = toneColors(toneOf(i), current().colors, current().status());
    out.append(QVariantMap{{QStringLiteral("foreground"), c.foreground},
                           {QStringLiteral("background"), c.background},
                           {QStringLiteral("border"), c.border}});
  }
  return out;
}

QColor ThemeBridge::withAlpha(const QColor& color, double opacity) const { return withOpacity(color, opacity); }

QColor ThemeBridge::mix(const QColor& a, const QColor& b, double t) const { return lerpColor(a, b, t); }

QFont ThemeBridge::fontOf(const QVariantMap& style, int weight) const {
  QFont f = style.value(QStringLiteral("font")).value<QFont>();
  // The default of -1, like 0, keeps the weight the style's font already has.
  if (weight > 0) f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

QString ThemeBridge::iconFamily(const QString& name) const { return materialIconFamily(name); }
QString ThemeBridge::iconGlyph(const QString& name) const { return materialIconLigature(name); }

QString ThemeBridge::initialsOf(const QString& name) const { return avatarInitials(name); }

QVariantMap ThemeBridge::initialsStyleOf(double radius) const {
  switch (avatarInitialsStyle(radius)) {
    case InitialsStyle::labelLarge:
      return textStyleMap(current().text.labelLarge);
    case InitialsStyle::titleLarge:
      return textStyleMap(current().text.titleLarge);
    case InitialsStyle::headlineMedium:
      break;
  }
  return textStyleMap(current().text.headlineMedium);
}

QString ThemeBridge::badgeTextOf(int count) const { return LayoutRules::badgeText(count); }

}  // namespace lk
