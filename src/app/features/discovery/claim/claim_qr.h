#pragma once

#include <QString>

#include <optional>

#include "core/network/local_claim_info.h"

namespace lk {

// The claim details a phone reads from the QR code of a NAS waiting to be claimed.
struct QrClaimPayload {
  QString claimCode;
  std::optional<QString> deviceId;
  std::optional<QString> ip;
  std::optional<int> port;

  bool operator==(const QrClaimPayload&) const = default;
};

// Compact JSON with exactly device_id, ip, port (a JSON integer) and claim_code, in
// that order; none without a non-empty LAN address, a port and a non-empty code.
std::optional<QByteArray> claimQrPayload(const LocalClaimInfo& info);

// Scanned text (trimmed) read as a payload: a JSON object with a non-null claim_code;
// the other keys are optional, the port read leniently.
std::optional<QrClaimPayload> parseQrClaimPayload(const QString& text);

// The claim code in any scanned text: six ASCII digits alone, a payload's code (even
// empty), or a non-empty `code` query parameter of a URI.
std::optional<QString> claimCodeFromQr(const QString& text);

}  // namespace lk
