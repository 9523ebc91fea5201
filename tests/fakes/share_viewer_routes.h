#pragma once

// The shared file viewer's side of the fake NAS:
//   GET /api/v1/shares/{token}/content-whole   a link's single file whole, Range ignored
//                                              (a server that does not honour it), or a
//                                              generated body of a given size
// and the demo NAS's single-file links for `make run`: a view-only text file
// ("/s/demo-text") and a view-only PDF ("/s/demo-pdf").

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace lk::fakes {

class FakeNas;

inline constexpr char kDemoTextToken[] = "demo-text";
inline constexpr char kDemoPdfToken[] = "demo-pdf";

// What the range-ignoring route saw of its last answer.
struct WholeContentLog {
  std::atomic<int64_t> bytesSent{0};
  // The client closed the connection before the whole body went out.
  std::atomic<bool> cutByClient{false};
  std::atomic<bool> finished{false};
  std::atomic<int> answers{0};
};

// Installs the route (with the public share routes); generatedBytes > 0 answers that
// many generated "a" bytes (Content-Length set, sent in 1 MiB pieces) instead of the
// link's file. The log is shared with the route.
std::shared_ptr<WholeContentLog> installWholeContentRoute(FakeNas& nas, int64_t generatedBytes = 0);

void seedDemoFileShares(FakeNas& nas);

// "Save to my Larkspen" of the demo album ("/s/demo-album" at this NAS's own address):
// the NAS previews and imports it as an album of another NAS.
void seedDemoAlbumImportSource(FakeNas& nas);

}  // namespace lk::fakes
