#pragma once

#include <QString>

namespace lk {

// The system clipboard's text, injected so that a test sees what was copied without
// touching the desktop's clipboard.
class Clipboard {
public:
  virtual ~Clipboard() = default;
  virtual void setText(const QString& text) = 0;
  virtual QString text() const = 0;
};

// The GUI application's clipboard; does nothing (and reads empty) without one.
class SystemClipboard final : public Clipboard {
public:
  void setText(const QString& text) override;
  QString text() const override;
};

}  // namespace lk
