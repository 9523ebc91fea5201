// A host's device-information answer as the LAN sweep and the probes read it
// (bytes that must hold an object, then the device), and the claim information
// the probes merge into a claimed device. A device that reads has an id and the
// host and port it was asked on.
#include <cstdlib>

#include "core/network/connection_profile.h"
#include "core/network/nas_device.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto info = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!info) return 0;
  const QString host = QStringLiteral("192.168.1.20");
  std::optional<NasDevice> device;
  try {
    device = nasDeviceFromInfo(*info, QStringLiteral("Larkspen NAS"), host, 7070);
  } catch (const JsonFormatError&) {
    return 0;
  }
  if (!device) return 0;
  if (device->id.isEmpty() || device->ip != host || device->port != 7070) std::abort();
  try {
    const NasDevice merged = device->copyWith(claimInfoChanges(*info));
    if (merged.id != device->id || merged.claimed != device->claimed) std::abort();
  } catch (const JsonFormatError&) {
  }
  return 0;
}
