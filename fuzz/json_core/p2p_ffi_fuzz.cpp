// What the P2P library's exports answer, through P2PFfi's binding (takeResult): the
// text up to its first NUL must be a JSON object, which comes out unchanged;
// anything else is a P2PResultError.
#include <cstdlib>

#include "core/p2p/p2p_ffi.h"
#include "core/utils/json/json_read.h"
#include "json_core/p2p_stub_control.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  static const P2PFfi ffi = P2PFfi::load(QStringLiteral(LK_FUZZ_P2P_STUB));
  setP2PStubResult(reinterpret_cast<const char*>(data), size);
  const QByteArray raw = lk::fuzz::bytesOf(data, size);
  const qsizetype nul = raw.indexOf('\0');
  const QByteArray text = nul < 0 ? raw : raw.left(nul);
  const std::optional<QJsonObject> expected = json_read::parseObject(text);
  try {
    const QJsonObject answer = ffi.connect("{}");
    if (!expected || answer != *expected) std::abort();
  } catch (const P2PResultError&) {
    if (expected) std::abort();
  }
  try {
    (void)ffi.probeNat();
  } catch (const P2PResultError&) {
  }
  try {
    (void)ffi.handoff(QStringLiteral("nas-1"), QStringLiteral("file-1"), 1700000000);
  } catch (const P2PResultError&) {
  }
  return 0;
}
