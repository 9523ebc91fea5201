// A NAS's pool listing for the account deletion preview
// (GET /api/v1/users/me/pool-files), from the answer's bytes as the fetcher reads an
// answer without a JSON type.
#include "core/utils/json/json_read.h"
#include "features/account_deletion/pool_files_fetcher.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  try {
    const PoolFiles files = parsePoolFiles(json_read::parse(lk::fuzz::bytesOf(data, size)));
    (void)files;
  } catch (const JsonFormatError&) {
  } catch (const PoolFilesError&) {
  }
  return 0;
}
