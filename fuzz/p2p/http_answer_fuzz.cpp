// An answer of the signalling service to an offer or a delete, read as
// HttpClient::request reads it (readAnswer: Beast's response parser, a 16 MiB
// body bound), with the bytes arriving whole and in the pieces the first byte
// picks: both reads must agree. Where statusFromHead (the status of a refused upgrade) finds a
// status line, it must be the status the parser read.
#include <cstdlib>
#include <string>

#include "memory_stream.h"
#include "network/http_client.h"

namespace {

struct Answer {
  bool ok = false;
  int status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};

Answer read(const std::string& bytes, size_t piece) {
  lkp::fuzz::MemoryStream stream(bytes, piece);
  boost::system::error_code ec;
  const auto answer = lkp::readAnswer(stream, ec);
  if (!answer) return {};
  return {true, answer->status, answer->body};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Answer whole = read(bytes, bytes.size());
  const Answer pieces = read(bytes, lkp::fuzz::pieceFor(data[0]));
  if (!(whole == pieces)) std::abort();
  if (whole.body.size() > lkp::kMaxAnswerBody) std::abort();
  const int status = lkp::statusFromHead(bytes);
  if (status < 0 || status > 999) std::abort();
  if (whole.ok && status != 0 && status != whole.status) std::abort();
  return 0;
}
