/*
 * Passes an access request to the registered host's "ask" method and holds the open flag that
 * blocks further requests until closed() is called.
 */
#include "features/admin/panel/access_request_prompt.h"

#include <QVariant>

namespace lk {

void AccessRequestPrompt::setHost(QObject* host) {
  if (host_ == host) return;
  host_ = host;
  emit hostChanged();
}

void AccessRequestPrompt::show(const QVariantMap& data) {
  if (open_ || !host_) return;
  // Set before the call, so that a closed() made from within it is not overwritten.
  setOpen(true);
  const bool asked = QMetaObject::invokeMethod(host_, "ask", Q_ARG(QVariant, QVariant(data)));
  if (!asked) setOpen(false);
}

void AccessRequestPrompt::closed() { setOpen(false); }

void AccessRequestPrompt::setOpen(bool open) {
  if (open_ == open) return;
  open_ = open;
  emit openChanged();
}

}  // namespace lk
