#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace lk {

// One style of the type scale. The colour is unset except where a token fixes it.
struct TextStyle {
  QString family = QStringLiteral("Lato");
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  double height = 1.2;  // line height as a multiple of the size
  QColor color;

  // Pixel-sized font with the weight and the absolute letter spacing.
  QFont font() const;
  TextStyle withWeight(int w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
  }
  static TextStyle lerp(const TextStyle& a, const TextStyle& b, double t);

  bool operator==(const TextStyle&) const = default;
};

}  // namespace lk
