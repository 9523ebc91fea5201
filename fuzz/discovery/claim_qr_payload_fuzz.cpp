// Scanned text read as a claim QR payload: any bytes. A payload read once reads the
// same again; one that carries an address, a port and a code is written back by the
// payload writer and reads back to the same details; the claim-code rule gives the
// payload's code.
#include <cstdlib>

#include "features/discovery/claim/claim_qr.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QString text = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  const std::optional<lk::QrClaimPayload> payload = lk::parseQrClaimPayload(text);
  if (!payload) return 0;
  if (lk::parseQrClaimPayload(text) != payload) std::abort();
  const std::optional<QString> code = lk::claimCodeFromQr(text);
  if (!code) std::abort();
  if (*code != payload->claimCode) std::abort();

  lk::LocalClaimInfo info;
  info.deviceId = payload->deviceId.value_or(QString());
  info.lanIp = payload->ip;
  info.port = payload->port;
  info.claimCode = payload->claimCode;
  const std::optional<QByteArray> written = lk::claimQrPayload(info);
  const bool writable = payload->ip && !payload->ip->isEmpty() && payload->port && !payload->claimCode.isEmpty();
  if (written.has_value() != writable) std::abort();
  if (!written) return 0;
  const std::optional<lk::QrClaimPayload> back = lk::parseQrClaimPayload(QString::fromUtf8(*written));
  if (!back || back->claimCode != payload->claimCode || back->ip != payload->ip || back->port != payload->port ||
      back->deviceId.value_or(QString()) != info.deviceId)
    std::abort();
  return 0;
}
