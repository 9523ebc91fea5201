/*
 * Answers layout questions for QML from a width the caller passes in and keeps no state, so a
 * binding on Window.width is evaluated again when the window is resized.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>

#include "core/utils/shell/layout_queries.h"

namespace lk {

// The layout queries for QML (Responsive.isDesktop(Window.width)); device types as
// their index: 0 mobile, 1 tablet, 2 desktop.
class ResponsiveQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Responsive)
  QML_SINGLETON

public:
  using QObject::QObject;
  Q_INVOKABLE int deviceType(double width) const { return static_cast<int>(effectiveDeviceType(width)); }
  Q_INVOKABLE bool isDesktop(double width) const { return effectiveDeviceType(width) == DeviceType::desktop; }
  Q_INVOKABLE bool isTablet(double width) const { return effectiveDeviceType(width) == DeviceType::tablet; }
  Q_INVOKABLE bool isMobile(double width) const { return effectiveDeviceType(width) == DeviceType::mobile; }
  // The lk:: is needed: the plain name would find this member and call itself without end.
  Q_INVOKABLE QString formatDayMonthYear(const QDateTime& value) const { return lk::formatDayMonthYear(value); }
};

}  // namespace lk
