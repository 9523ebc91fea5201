#pragma once

#include <QString>
#include <QStringList>

#include "core/utils/shell/clipboard.h"

namespace lk::test {

// Keeps every text put on it, newest last.
class MemoryClipboard final : public Clipboard {
public:
  void setText(const QString& text) override { copied.append(text); }
  QString text() const override { return copied.isEmpty() ? QString() : copied.last(); }
  QStringList copied;
};

}  // namespace lk::test
