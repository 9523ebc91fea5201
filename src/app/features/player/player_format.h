#pragma once

#include <QString>

namespace lk {

// "m:ss" of the nearest whole second (halves away from zero); minutes are not
// limited to 59 and there are no hours (3725 s reads 62:05).
QString formatPlayerTime(double seconds);

// The rate followed by "x": "1x" for a whole number, else its shortest decimal
// ("0.75x"), always with a "." whatever the locale.
QString playerSpeedLabel(double speed);

}  // namespace lk
