/*
 * Renders the two route enums as text made of the type and enumerator name, such as
 * ConnTransport.lan, without touching any state.
 */
#include "core/network/nas_connection_state.h"

namespace lk {

QString toString(ConnTransport transport) {
  switch (transport) {
    case ConnTransport::lan:
      return QStringLiteral("ConnTransport.lan");
    case ConnTransport::origin:
      return QStringLiteral("ConnTransport.origin");
    case ConnTransport::customDomain:
      return QStringLiteral("ConnTransport.customDomain");
    case ConnTransport::p2pDirect:
      return QStringLiteral("ConnTransport.p2pDirect");
    case ConnTransport::cloudflare:
      return QStringLiteral("ConnTransport.cloudflare");
    // Leaves the switch to share the final return, so a value outside the enumerators also gets a
    // text. With no default label a compiler can warn about an enumerator left out.
    case ConnTransport::offline:
      break;
  }
  return QStringLiteral("ConnTransport.offline");
}

QString toString(ConnRung rung) {
  switch (rung) {
    case ConnRung::origin:
      return QStringLiteral("ConnRung.origin");
    case ConnRung::lan:
      return QStringLiteral("ConnRung.lan");
    case ConnRung::customDomain:
      return QStringLiteral("ConnRung.customDomain");
    case ConnRung::p2pDirect:
      return QStringLiteral("ConnRung.p2pDirect");
    case ConnRung::cloudflare:
      break;
  }
  return QStringLiteral("ConnRung.cloudflare");
}

}  // namespace lk
