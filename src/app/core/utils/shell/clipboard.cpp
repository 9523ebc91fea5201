#include "core/utils/shell/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace lk {

namespace {
QClipboard* systemClipboard() {
  // A plain QCoreApplication (a tool, a unit test) has no clipboard.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}
}  // namespace

void SystemClipboard::setText(const QString& text) {
  if (QClipboard* clipboard = systemClipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

QString SystemClipboard::text() const {
  QClipboard* clipboard = systemClipboard();
  return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

}  // namespace lk
