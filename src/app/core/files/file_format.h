#pragma once

#include <QString>

#include <chrono>

namespace lk {

// Sizes with 1 KB = 1024 bytes and one decimal: "1023 B", "1.0 KB", "1024.0 GB",
// "3.2 TB" (no larger unit); negative counts read in bytes.
QString formatBytes(qint64 bytes);
// A transfer rate: the bytes per second rounded (halves away from zero) and "/s".
QString formatRate(double bytesPerSecond);
// "about 12 sec left", "about 2 min left", "about 1 h 2 min left".
QString formatTimeLeft(std::chrono::milliseconds duration);

}  // namespace lk
