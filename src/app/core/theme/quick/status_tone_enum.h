/*
 * Mirrors AppStatusTone as an enum QML can name, taking the numbers from the C++ enumerators so
 * that a tone index coming back from QML casts to the same tone.
 */
#pragma once

#include <QObject>
#include <QQmlEngine>

#include "core/theme/app_status_tone.h"

namespace lk::qml_tone {
Q_NAMESPACE
QML_NAMED_ELEMENT(AppStatusTone)

// AppStatusTone for QML (QML enum values start upper-case): AppStatusTone.Success.
enum Tone {
  Neutral = static_cast<int>(AppStatusTone::neutral),
  Success = static_cast<int>(AppStatusTone::success),
  Warning = static_cast<int>(AppStatusTone::warning),
  Info = static_cast<int>(AppStatusTone::info),
  Danger = static_cast<int>(AppStatusTone::danger),
  Accent = static_cast<int>(AppStatusTone::accent),
  Direct = static_cast<int>(AppStatusTone::direct),
};
Q_ENUM_NS(Tone)

}  // namespace lk::qml_tone
