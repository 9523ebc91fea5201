// The NAS's answers to an upload session: the open answer, a piece's or the session's
// received count, the complete answer (a file record) and an offset conflict's body.
// The first byte picks the file's size. A session that reads is one the loop can run:
// an id that is one path segment, a piece size within the bounds, an offset within the file.
#include <cstdlib>

#include "core/api/api_exception.h"
#include "core/files/file_entry.h"
#include "core/http/http_request.h"
#include "core/utils/json/json_read.h"
#include "features/files/upload/uploader.h"
#include "support/fuzz_support.h"

namespace {

using namespace lk;

// Sizes around the edges an answer may name: empty, small, one piece, and past 2^53.
constexpr qint64 kSizes[] = {0, 1, 1000, Uploader::kInitialPieceBytes, qint64(1) << 40, (qint64(1) << 53) + 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const qint64 fileSize = kSizes[data[0] % std::size(kSizes)];
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data + 1, size - 1));
  if (!json) return 0;

  try {
    const OpenAnswer open = readOpenAnswer(*json, fileSize);
    if (open.session) {
      const OpenedSession& s = *open.session;
      if (open.completeFile || !open.staleUploadId.isEmpty()) std::abort();
      if (!isPathSegment(s.uploadId)) std::abort();
      if (s.pieceBytes < 1 || s.pieceBytes > Uploader::kMaxPieceBytes) std::abort();
      if (s.received < 0 || s.received > fileSize) std::abort();
    } else if (!open.staleUploadId.isEmpty() && !isPathSegment(open.staleUploadId)) {
      std::abort();
    }
    if (open.completeFile) (void)FileEntry::fromJson(*open.completeFile);
  } catch (const JsonFormatError&) {  // FileFormatError included
  }

  try {
    const qint64 received = receivedOf(*json, fileSize);
    if (received < 0 || received > fileSize) std::abort();
  } catch (const ApiException&) {
  }

  try {
    (void)FileEntry::fromJson(*json);  // the complete answer
  } catch (const JsonFormatError&) {
  }

  (void)conflictOffsetOf(*json);
  return 0;
}
