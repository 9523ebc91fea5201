#pragma once

#include <QColor>
#include <QList>
#include <QPainter>
#include <QPainterPath>

namespace lk {

// Google's four-colour G on its 48-unit square, drawn by hand: the blue, green,
// yellow and red segments, in that drawing order.
struct GoogleMarkSegment {
  QPainterPath path;
  QColor color;
};
const QList<GoogleMarkSegment>& googleMarkSegments();

// Paints the mark in a square of `side` logical pixels at the painter's origin.
void paintGoogleMark(QPainter& painter, double side);

}  // namespace lk
