/*
 * Runs the injected opener on the stored address within a task scope; without an opener, nothing
 * happens.
 */
#include "features/account_deletion/delete_account_link.h"

namespace lk {

DeleteAccountLinkOpener::DeleteAccountLinkOpener(QUrl address, Opener open, QObject* parent)
    : QObject(parent), address_(std::move(address)), open_(std::move(open)) {}

void DeleteAccountLinkOpener::open() {
  if (open_) scope_.start(open_(address_));
}

}  // namespace lk
