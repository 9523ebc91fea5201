#pragma once

#include <QString>

namespace lk {

// The initials shown in place of a missing picture: "?" for no name, the first
// letter of a single word, else the first letters of the first and last words.
QString avatarInitials(const QString& name);

// Which type-scale style the initials use at a radius.
enum class InitialsStyle { labelLarge, titleLarge, headlineMedium };
InitialsStyle avatarInitialsStyle(double radius);

}  // namespace lk
