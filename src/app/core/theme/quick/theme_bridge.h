#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantAnimation>

#include "core/theme/app_theme.h"
#include <QQmlPropertyMap>

namespace lk {

// Theme in QML: the accessors colors, text, status and charts (plus the token
// views), following the mode and blending light and dark over 200 ms.
class ThemeBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON
  Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
  Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY darkChanged)
  Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
  Q_PROPERTY(QQmlPropertyMap* colors READ colors CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* text READ text CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* status READ status CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* charts READ charts CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* tokens READ tokens CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* shadows READ shadows CONSTANT)
  Q_PROPERTY(QVariantList tones READ tones NOTIFY themeChanged)
  Q_PROPERTY(int fast READ fast CONSTANT)
  Q_PROPERTY(int slow READ slow CONSTANT)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
  enum Mode { System = 0, Light = 1, Dark = 2 };
  Q_ENUM(Mode)

  explicit ThemeBridge(QObject* parent = nullptr);
  ~ThemeBridge() override;

  int mode() const { return mode_; }
  void setMode(int mode);
  bool dark() const { return targetDark_; }
  bool systemDark() const { return systemDark_; }
  void setSystemDark(bool dark);
  bool animating() const;

  // Colour scheme roles (with their fallbacks applied) and the page background.
  QQmlPropertyMap* colors() const { return colors_; }
  // The type scale: each style a map with font (QFont), lineHeight, size, weight.
  QQmlPropertyMap* text() const { return text_; }
  // The 22 status colours.
  QQmlPropertyMap* status() const { return status_; }
  // series (list), grid, axisLabel (a style map with colour).
  QQmlPropertyMap* charts() const { return charts_; }
  // AppColors and the flat AppGradients of the mode, and the fixed component colours.
  QQmlPropertyMap* tokens() const { return tokens_; }
  // Shadow sets: lists of {color, y, blur, spread}.
  QQmlPropertyMap* shadows() const { return shadows_; }
  int fast() const { return 120; }
  int slow() const { return 200; }
  QString fontFamily() const { return QStringLiteral("Lato"); }

  // Tone colours by AppStatusTone index: Theme.tones[tone].foreground / background / border.
  QVariantList tones() const;
  // The colour at another opacity (0..1).
  Q_INVOKABLE QColor withAlpha(const QColor& color, double opacity) const;
  // Linear blend of two colours.
  Q_INVOKABLE QColor mix(const QColor& a, const QColor& b, double t) const;
  // A style's font at another weight.
  Q_INVOKABLE QFont fontOf(const QVariantMap& style, int weight = -1) const;
  // Material icon family and ligature for a name ("folder", "folder_rounded", ...).
  Q_INVOKABLE QString iconFamily(const QString& name) const;
  Q_INVOKABLE QString iconGlyph(const QString& name) const;
  // Avatar initials and their style (a type-scale map) for a radius.
  Q_INVOKABLE QString initialsOf(const QString& name) const;
  Q_INVOKABLE QVariantMap initialsStyleOf(double radius) const;
  // Count badge text ("" draws nothing).
  Q_INVOKABLE QString badgeTextOf(int count) const;
  // Ends a running theme animation at its target.
  Q_INVOKABLE void finishAnimation();

  const ThemeData& current() const { return blended_; }

signals:
  void modeChanged();
  void darkChanged();
  void animatingChanged();
  void themeChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void retarget();
  void apply(const ThemeData& data);
  bool detectSystemDark() const;

  int mode_ = System;
  bool systemDark_ = false;
  bool targetDark_ = false;
  ThemeData blended_;
  ThemeData from_;
  QVariantAnimation animation_;
  QQmlPropertyMap* colors_;
  QQmlPropertyMap* text_;
  QQmlPropertyMap* status_;
  QQmlPropertyMap* charts_;
  QQmlPropertyMap* tokens_;
  QQmlPropertyMap* shadows_;
};

}  // namespace lk
