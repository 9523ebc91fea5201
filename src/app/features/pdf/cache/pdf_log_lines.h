#pragma once

#include <QString>
#include <QStringList>

#include "features/pdf/cache/pdf_block_cache.h"

namespace lk::test {

// The block cache's log lines as "<component> <level> <message>", for tests.
struct PdfLogLines {
  QStringList lines;

  PdfBlockCache::Log sink() {
    return [this](const QString& component, const QString& level, const QString& message) {
      lines.append(component + u' ' + level + u' ' + message);
    };
  }
  QStringList starting(const QString& start) const {
    QStringList found;
    for (const QString& line : lines)
      if (line.startsWith(start)) found << line;
    return found;
  }
};

}  // namespace lk::test
