/*
 * Serves thumbnails and content of the fake NAS's files from one mutex-guarded state. putFile
 * fills it, and each request works on its own copy of the file, so no lock is held while bytes go
 * out. The content route checks a hand-off token or the credentials, settles size and range, then
 * streams piece by piece; a file can slow its body down, cut it off or park it at a hold. A parked
 * answer blocks until releaseContent marks the id or the client leaves.
 */
#include "fakes/file_routes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <map>
#include <mutex>
#include <optional>

#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

// stateOf hands this out unlocked, so each function takes the mutex itself before touching a
// field.
struct FileRoutesState {
  std::mutex mutex;
  bool installed = false;
  std::map<std::string, FakeFile> files;
  // Content holds: released ids, and how many answers wait per id.
  std::condition_variable released;
  // Set by releaseContent and reset by putFile; in between it stays true, so later requests for
  // the id pass the hold without stopping.
  std::map<std::string, bool> releasedIds;
  std::map<std::string, int> waiting;
  // Content body bytes written per id.
  std::map<std::string, int64_t> bytesSent;
  // Hand-off tokens: token -> file id; the ids fetched with one, in order.
  std::map<std::string, std::string> handoffTokens;
  std::vector<std::string> handoffFetches;
};

FileRoutesState& stateOf(FakeNas& nas) { return nas.extension<FileRoutesState>(); }

std::optional<FakeFile> fileOf(FakeNas& nas, const std::string& id) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const auto found = st.files.find(id);
  if (found == st.files.end()) return std::nullopt;
  return found->second;
}

// "bytes=a-b" or "bytes=a-" of a body of that size; false for anything else.
bool parseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return false;
  const std::string byteRange = header.substr(prefix.size());
  const auto dash = byteRange.find('-');
  if (dash == std::string::npos || dash == 0 || byteRange.find(',') != std::string::npos) return false;
  try {
    size_t used = 0;
    first = std::stoll(byteRange.substr(0, dash), &used);
    // stoll stops at the first non-digit, so used shows whether the whole text was a number:
    // "4x-9" reads 4 with used 1 while dash is 2, and is refused.
    if (used != dash || first < 0) return false;
    const std::string end = byteRange.substr(dash + 1);
    last = end.empty() ? size - 1 : std::stoll(end, &used);
    if (!end.empty() && used != end.size()) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (last < first) return false;
  // An end past the body is cut to its last byte: "bytes=4-99" of 10 bytes gives 4 to 9. A first
  // past the end is left for the content route to answer.
  last = std::min(last, size - 1);
  return true;
}

// Blocks at a content hold until the id is released or the client goes.
void waitAtHold(FakeNas& nas, const std::string& id, const std::shared_ptr<ResponseStream>& out) {
  FileRoutesState& st = stateOf(nas);
  std::unique_lock lock(st.mutex);
  // wait_for gives up the mutex while it sleeps, so releaseContent can get in. A client that
  // leaves does not notify here; the 20 ms timeout makes the loop look at closed() again.
  ++st.waiting[id];
  while (!st.releasedIds[id] && !out->closed()) st.released.wait_for(lock, std::chrono::milliseconds(20));
  --st.waiting[id];
}

// Bytes [at, at + n) of a generated content with its prefix.
std::string generatedChunk(const FakeFile& file, int64_t at, int64_t n) {
  // Offsets count from the start of the file, so a range holds the same bytes as a full download.
  // The prefix replaces generated bytes and adds no length: with "%PDF-", at 3 and n 4 give "F-",
  // then generated bytes 5 and 6.
  std::string chunk(static_cast<size_t>(n), '\0');
  const auto prefix = static_cast<int64_t>(file.generatedPrefix.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t offset = at + i;
    chunk[static_cast<size_t>(i)] =
        offset < prefix ? file.generatedPrefix[static_cast<size_t>(offset)] : generatedByte(offset);
  }
  return chunk;
}

void countSent(FakeNas& nas, const std::string& id, int64_t bytes) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.bytesSent[id] += bytes;
}

// A content request that carries a hand-off token of this file needs no credentials.
bool handoffAllows(FakeNas& nas, const HttpRequest& req) {
  const std::optional<std::string> token = req.queryValue("handoff");
  if (!token) return false;
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const auto found = st.handoffTokens.find(*token);
  // The token must belong to the id in the path. It is not used up, so each fetch with it is
  // recorded again.
  if (found == st.handoffTokens.end() || found->second != req.params.at("id")) return false;
  st.handoffFetches.push_back(found->second);
  return true;
}

HttpResponse notFound(const HttpRequest& req, const std::string& message) {
  return HttpResponse::apiError(404, "NOT_FOUND_FILE", message, req.header("X-Request-ID"));
}

}  // namespace

void installFileRoutes(FakeNas& nas) {
  FileRoutesState& st = stateOf(nas);
  {
    // Check and set share one lock, so two installs cannot both register the routes.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", kThumbnailRoute, [&nas](const HttpRequest& req, const std::string&) {
    const auto file = fileOf(nas, req.params.at("id"));
    if (!file) return notFound(req, "No such file");
    if (file->thumbnail.empty()) return notFound(req, "No thumbnail for this file");
    return HttpResponse::text(200, file->thumbnail, file->thumbnailType);
  });
  nas.server().routeStream("GET", kContentRoute, [&nas](const HttpRequest& req, std::shared_ptr<ResponseStream> out) {
    if (!handoffAllows(nas, req) && !nas.authenticate(req)) {
      out->respond(nas.authFailure(req));
      return;
    }
    const auto file = fileOf(nas, req.params.at("id"));
    if (!file) {
      out->respond(notFound(req, "No such file"));
      return;
    }
    std::ifstream disk;
    // A disk path wins over a generated size, which wins over stored content; the piece loop below
    // picks its source in the same order.
    int64_t size = file->generatedSize ? *file->generatedSize : static_cast<int64_t>(file->content.size());
    if (!file->diskPath.empty()) {
      disk.open(file->diskPath, std::ios::binary | std::ios::ate);
      if (!disk) {
        out->respond(notFound(req, "The file's content is gone"));
        return;
      }
      size = static_cast<int64_t>(disk.tellg());
    }
    int64_t first = 0;
    int64_t last = size - 1;
    // With ignoresRange, parseRange is not called, so first and last still cover the whole body
    // and the answer is a 200.
    const bool ranged = !file->ignoresRange && parseRange(req.header("Range"), size, first, last);
    if (ranged && first >= size) {
      out->respond(HttpResponse::empty(416).withHeader("Content-Range", "bytes */" + std::to_string(size)));
      return;
    }
    HeaderList head = {{"Content-Type", file->contentType}};
    if (ranged)
      head.emplace_back("Content-Range",
                        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    // An empty file has last = -1, so the length is 0 and the loop sends nothing.
    const int64_t length = last - first + 1;
    if (file->chunkBytes <= 0) head.emplace_back("Content-Length", std::to_string(length));
    out->sendHead(ranged ? 206 : 200, head);
    // Pieces of 1 MiB by default keep a large disk or generated file from being in memory whole.
    const int64_t piece = file->chunkBytes > 0 ? file->chunkBytes : int64_t(1) << 20;
    for (int64_t at = first; at <= last; at += piece) {
      const int64_t n = std::min(piece, last + 1 - at);
      std::string chunk;
      if (disk.is_open()) {
        chunk.resize(static_cast<size_t>(n));
        disk.seekg(at);
        disk.read(chunk.data(), static_cast<std::streamsize>(n));
        // gcount cuts off what could not be read, so a file that shrank after its size was taken
        // is not padded with zero bytes.
        chunk.resize(static_cast<size_t>(std::max<std::streamsize>(0, disk.gcount())));
      } else if (file->generatedSize) {
        chunk = generatedChunk(*file, at, n);
      } else {
        chunk = file->content.substr(static_cast<size_t>(at), static_cast<size_t>(n));
      }
      // Drop and hold offsets are compared with this count, which starts at the answer's first
      // byte, not the file's.
      const int64_t sent = at - first;
      const int64_t after = sent + static_cast<int64_t>(chunk.size());
      // A drop or a hold inside this chunk: its first part goes out before.
      const int64_t stop = file->dropAfterBytes >= 0 && file->dropAfterBytes < after   ? file->dropAfterBytes
                           : file->holdAfterBytes >= 0 && file->holdAfterBytes < after ? file->holdAfterBytes
                                                                                       : -1;
      // With chunkBytes 4 and a hold at 6, the second piece has sent 4 and after 8: 2 bytes go
      // out, the answer waits, and the other 2 follow. On later pieces the hold lies before sent,
      // so it does not stop twice.
      if (stop >= sent) {
        std::string rest = chunk.substr(static_cast<size_t>(stop - sent));
        chunk.resize(static_cast<size_t>(stop - sent));
        const auto before = static_cast<int64_t>(chunk.size());
        if (!chunk.empty() && !out->write(std::move(chunk))) return;
        countSent(nas, req.params.at("id"), before);
        if (stop == file->dropAfterBytes) {
          out->abort();
          return;
        }
        waitAtHold(nas, req.params.at("id"), out);
        if (out->closed()) return;
        chunk = std::move(rest);
      }
      const auto written = static_cast<int64_t>(chunk.size());
      if (!out->write(std::move(chunk))) return;
      countSent(nas, req.params.at("id"), written);
      if (file->chunkDelayMs > 0 && at + n <= last)
        std::this_thread::sleep_for(std::chrono::milliseconds(file->chunkDelayMs));
    }
    out->close();
  });
}

void putFile(FakeNas& nas, const std::string& id, FakeFile file) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.files[id] = std::move(file);
  // A replaced file holds again, even if its id was released before.
  st.releasedIds[id] = false;
}

std::optional<FakeFile> storedFile(FakeNas& nas, const std::string& id) { return fileOf(nas, id); }

int releaseContent(FakeNas& nas, const std::string& id) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.releasedIds[id] = true;
  st.released.notify_all();
  // Waiters need the mutex to leave, so this still counts the answers parked at the moment of
  // release.
  return st.waiting[id];
}

int heldContentCount(FakeNas& nas, const std::string& id) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  return st.waiting[id];
}

int64_t contentBytesSent(FakeNas& nas, const std::string& id) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Adds up over all requests for the id; putFile does not reset it.
  return st.bytesSent[id];
}

void allowHandoff(FakeNas& nas, const std::string& id, const std::string& token) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.handoffTokens[token] = id;
}

std::vector<std::string> handoffFetches(FakeNas& nas) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  return st.handoffFetches;
}

std::string thumbnailPathOf(const std::string& id) { return "/api/v1/files/" + id + "/thumbnail"; }
std::string contentPathOf(const std::string& id) { return "/api/v1/files/" + id + "/content"; }

}  // namespace lk::fakes
