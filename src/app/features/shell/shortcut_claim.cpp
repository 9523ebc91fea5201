/*
 * Filters the application's events for ShortcutOverride, which Qt sends to the focused item before
 * trying shortcuts, and stops it for the listed sequences. setSequences parses the texts once, and
 * eventFilter compares each press with the result.
 */
#include "features/shell/shortcut_claim.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace lk {

ShortcutClaim::ShortcutClaim(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ShortcutClaim::~ShortcutClaim() = default;

void ShortcutClaim::setSequences(const QStringList& sequences) {
  if (sequences == sequences_) return;
  sequences_ = sequences;
  keys_.clear();
  for (const QString& text : sequences_) keys_.append(QKeySequence(text, QKeySequence::PortableText));
  emit sequencesChanged();
}

void ShortcutClaim::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  emit enabledChanged();
}

bool ShortcutClaim::eventFilter(QObject* watched, QEvent* event) {
  if (!enabled_ || event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const QKeySequence pressed(key->keyCombination());
  for (const QKeySequence& sequence : keys_) {
    // pressed holds a single key combination, so a sequence of several, such as "Ctrl+K, Ctrl+C",
    // never matches exactly here.
    if (sequence.matches(pressed) == QKeySequence::ExactMatch) {
      // Not offered to the focused item: the shortcut map handles it.
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lk
