#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <time.h>

namespace lk::test {

// Runs the code of its scope under another local zone ("Etc/GMT-2" is UTC+2) and puts
// the old one back.
class ZoneGuard {
public:
  explicit ZoneGuard(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
  QByteArray old_;
  bool had_ = false;
};

}  // namespace lk::test
