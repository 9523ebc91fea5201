/*
 * Implements the fake NAS's upload API over a per-NAS UploadState, with real staging files in a
 * temporary folder. A small file arrives in one request; a large one opens a session, sends
 * numbered pieces in order and then completes with the whole file's SHA-256. Both ways claim a
 * name and end in store(), which records the file and remembers the answer under its idempotency
 * key. While a piece's body is still arriving, a PieceWatcher can hash and write it, and the piece
 * route takes over its results if the session has not moved on. One mutex guards the state, and
 * the callbacks set from outside run while it is held.
 */
#include "fakes/upload_routes.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "fakes/e2ee_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

// Used when the configured piece size is not a positive integer.
constexpr int64_t kDefaultPieceBytes = 8 * 1024 * 1024;

// Two lower-case digits per byte, high half first: byte 0xA7 gives 10 and 7, so "a7". Digests are
// compared as plain text here, so a client must send lower case too.
std::string hexOf(const unsigned char* digest, unsigned int length) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// A running SHA-256. The unique_ptr makes it move-only, so a fork of the running hash has to be
// asked for with copy(). A moved-from object has no context left and must not be added to or read.
struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); }
  Sha256 copy() const {
    Sha256 out;
    EVP_MD_CTX_copy_ex(out.ctx.get(), ctx.get());
    return out;
  }
  // The digest so far; the running hash goes on.
  std::string hex() const {
    // Finalizing ends a context for further updates, so a throwaway copy is finalized. That is
    // what lets this be const and be asked for between pieces.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    EVP_MD_CTX_copy_ex(copy.get(), ctx.get());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(copy.get(), digest, &length);
    return hexOf(digest, length);
  }
};

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.hex();
}

// Who may write past a session's accepted bytes: the piece that came last, so a piece
// held or stalled on a connection of its own never keeps a later one out.
struct Staging {
  // Also covers the owner test before a watcher's write. A takeover sets the owner first and then
  // waits for this mutex, so an old write under way lands before the new one and a later old write
  // is skipped.
  std::mutex write;  // held across each write
  std::atomic<uint64_t> owner{0};
};

// One open chunked upload. Between requests, received, hash and the first bytes of the staging
// file describe the same prefix: hash covers exactly the first received bytes. A change to one of
// the three must change the others under the state's lock.
struct Session {
  std::string id;
  std::string key;
  std::string parentId;
  std::string name;
  std::string mime;
  bool overwrite = false;
  std::optional<int64_t> expectedVersion;
  int64_t size = 0;
  // Fixed when the session opens. Piece indexes are worked out from it, so changing the settings
  // later does not shift the pieces of a running session.
  int64_t pieceBytes = kDefaultPieceBytes;
  int64_t received = 0;
  std::shared_ptr<Sha256> hash = std::make_shared<Sha256>();
  std::string path;
  std::string wrappedFileKey;  // an encrypted upload's
  // Shared with the watchers: one that is still running when the session is erased keeps a valid
  // Staging.
  std::shared_ptr<Staging> staging = std::make_shared<Staging>();
};

// All upload state of one NAS. The route handlers hold references to it, so it has to outlive
// them. The lock is a plain mutex and does not nest: helpers marked "under the lock" expect the
// caller to hold it and must not take it again.
struct UploadState {
  std::mutex mutex;
  bool installed = false;
  bool signInInstalled = false;
  std::filesystem::path folder;
  UploadSettings settings;
  UploadCounters counters;
  std::map<std::string, Session> sessions;          // by upload id
  uint64_t writers = 0;                             // owners of staging, numbered
  std::map<std::string, nlohmann::json> completed;  // idempotency key -> entry
  std::map<std::string, StoredUpload> stored;       // by file id
  std::vector<std::string> storedOrder;
  // Told of every stored file (the file API lists it), under the lock.
  std::function<void(const StoredUpload&)> onStored;
  // The file API's answer to "which entry has this name in this folder", under the lock.
  UploadNameLookup nameLookup;
  // The file API's versions and answers, under the lock.
  UploadVersionLookup versionLookup;
  UploadEntryAnswer entryAnswer;

  // Takes staged and stored files alike, so a StoredUpload's path is good only while this state
  // lives.
  ~UploadState() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // A file of its own in the folder, whatever the id (a test's id may be "../x").
  std::string newPath() {
    // The folder is made on first use, so a NAS that never receives an upload leaves nothing on
    // disk. The counter never goes back, so a path is not used twice, and PieceWatcher::current()
    // can tell sessions apart by path even if an upload id returns.
    if (folder.empty()) {
      folder = std::filesystem::temp_directory_path() / ("lk-fake-uploads-" + randomHex(6));
      std::filesystem::create_directories(folder);
    }
    return (folder / ("f" + std::to_string(++files))).string();
  }
  uint64_t files = 0;
};

// Goes to the NAS's one UploadState, which the routes and the functions for tests share.
UploadState& stateOf(FakeNas& nas) { return nas.extension<UploadState>(); }

HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

// Carries the accepted byte count, so a client that lost track can go on from there instead of
// starting over.
HttpResponse conflict(const HttpRequest& req, int64_t received) {
  nlohmann::json body = {{"error_code", "CONFLICT_UPLOAD_OFFSET"},
                         {"message", "The upload is elsewhere"},
                         {"request_id", req.header("X-Request-ID")},
                         {"received_bytes", received}};
  return HttpResponse::json(409, body);
}

// The plain answer, with version 1 fixed. store() replaces it when the file API supplies an entry
// of its own.
nlohmann::json entryJson(const StoredUpload& s) {
  nlohmann::json j = {{"id", s.id},
                      {"name", s.name},
                      {"parent_id", s.parentId},
                      {"is_dir", false},
                      {"size_bytes", s.sizeBytes},
                      {"version", 1},
                      {"updated_at", isoTimestamp(std::chrono::system_clock::now())},
                      {"checksum", s.sha256}};
  if (!s.mime.empty()) j["mime_type"] = s.mime;
  return j;
}

// Under the lock: the id the upload is stored under, or the NAS's refusal of a name
// the folder already holds. An overwrite replaces the file of that name (its id kept).
// An overwrite that names a version must name the file's current one.
std::variant<std::string, HttpResponse> claimName(const UploadState& st, const HttpRequest& req,
                                                  const std::string& parentId, const std::string& name, bool overwrite,
                                                  std::optional<int64_t> expectedVersion) {
  // Without a lookup set, every name counts as free and gets a fresh id, even when overwrite is
  // asked for.
  const std::optional<std::string> existing = st.nameLookup ? st.nameLookup(parentId, name) : std::nullopt;
  if (!existing) return "file-" + randomHex(6);
  if (!overwrite) return refuse(req, 409, "CONFLICT_NAME_EXISTS", "A file or folder with that name already exists");
  // The version is compared only when the caller named one and the lookup knows the current one.
  // With the file at version 3, an expected 2 is refused, while 3 or no expectation passes.
  if (expectedVersion && st.versionLookup) {
    const std::optional<int64_t> current = st.versionLookup(*existing);
    if (current && *current != *expectedVersion)
      return refuse(req, 409, "CONFLICT_STALE_VERSION", "The file changed since that version");
  }
  return *existing;
}

// Under the lock: a refusal of an upload the NAS is told to be too old for.
std::optional<HttpResponse> needsNasUpdate(UploadState& st, const HttpRequest& req) {
  // A countdown: set to 2, it refuses the next two uploads and lets the third through. It is
  // checked before the idempotency key, so a repeat of a finished upload can be refused as well.
  if (st.settings.needsNasUpdate <= 0) return std::nullopt;
  --st.settings.needsNasUpdate;
  return refuse(req, 400, "VALIDATION_UPLOAD_NEEDS_NAS_UPDATE", "This upload needs a newer NAS version");
}

// None means no version was demanded. An unreadable value must not turn into that, or the
// overwrite would go ahead unchecked.
std::optional<int64_t> versionHeader(const HttpRequest& req) {
  if (!req.hasHeader("X-Expected-Version")) return std::nullopt;
  try {
    return std::stoll(req.header("X-Expected-Version"));
  } catch (const std::exception&) {
    return -1;  // matches no version
  }
}

// Under the lock.
nlohmann::json store(UploadState& st, StoredUpload upload, const std::string& key) {
  // An overwrite arrives with the id of the file it replaces, so the record is replaced while
  // storedOrder gets the id once more, now as the newest.
  st.stored[upload.id] = upload;
  st.storedOrder.push_back(upload.id);
  nlohmann::json entry = entryJson(upload);
  // The listener runs before the entry answer is asked for, so an answer built from what the
  // listener recorded can already include this file.
  if (st.onStored) st.onStored(upload);
  if (st.entryAnswer) {
    if (std::optional<nlohmann::json> answer = st.entryAnswer(upload.id)) {
      entry = std::move(*answer);
      // The checksum is set from this upload whatever the supplied entry says.
      entry["checksum"] = upload.sha256;
    }
  }
  // A repeated request with this key gets this same entry back instead of storing the file twice.
  if (!key.empty()) st.completed[key] = entry;
  return entry;
}

// The piece size is passed as JSON because the setting can hold something other than a usable
// number, and the client is meant to see it as set, even where the session itself works with the
// default.
nlohmann::json sessionJson(const Session& s, const nlohmann::json& pieceBytes) {
  return {{"upload_id", s.id}, {"piece_bytes", pieceBytes}, {"received_bytes", s.received}};
}

bool appendTo(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes buffered bytes out so that a failed write shows in the result. A file that
  // could not be opened ends up false as well.
  return static_cast<bool>(out.flush());
}

// pwrite may take fewer bytes than given, so the loop goes on with the rest: of 10 bytes at offset
// 100, a first write of 6 leaves 4 for offset 106. Empty input succeeds without a write.
bool writeAt(int fd, int64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

// Staging past the accepted bytes is scratch (a piece being received, or one whose
// connection went): a piece is written at the session's offset, not appended.
bool writeAt(const std::string& path, int64_t offset, std::string_view bytes) {
  // There is no O_CREAT: the staging file must exist already, and a removed one makes the write
  // fail instead of coming back with a hole at its start.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = writeAt(fd, offset, bytes);
  // The close stands first so that it runs even after a failed write; its own error counts as a
  // failure too.
  return ::close(fd) == 0 && written;
}

// Staging holds the accepted bytes and nothing after them.
void cutStagingTo(const Session& s) {
  // If the size cannot be read, for instance because the file is gone, nothing is done.
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(s.path, ignored);
  if (!ignored && size != static_cast<std::uintmax_t>(s.received))
    std::filesystem::resize_file(s.path, static_cast<std::uintmax_t>(s.received), ignored);
}

// Works on a piece while it arrives, as a NAS would: its own hash, the whole file's
// (from a copy of the session's running one) and the write to staging past the
// accepted bytes, each on a thread of its own. The route keeps what it found only
// while the session is still where it was when the piece began and no later piece
// took staging over.
class PieceWatcher : public BodyWatcher {
public:
  // written is false when staging could not be opened, a write failed or another piece took
  // staging over. The hashes are complete even then.
  struct Result {
    std::string pieceHex;
    Sha256 fileHash;
    bool written = false;
  };

  // Under the state's lock; staging is its own from now on.
  PieceWatcher(const Session& s, uint64_t id, size_t length)
      : staging_(s.staging), path_(s.path), id_(id), at_(s.received), length_(length), fileHash_(s.hash->copy()) {
    // From here on, an earlier watcher's next write finds a different owner and is skipped.
    staging_->owner = id_;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    written_ = fd_ >= 0;
    // The threads start in the constructor's body, after the members they read are initialised.
    // Each touches only its own result, so the two hashes and the write need no lock among
    // themselves.
    workers_.emplace_back([this] { consume([this](std::string_view bytes, size_t) { pieceHash_.add(bytes); }); });
    workers_.emplace_back([this] { consume([this](std::string_view bytes, size_t) { fileHash_.add(bytes); }); });
    workers_.emplace_back([this] {
      consume([this](std::string_view bytes, size_t done) {
        std::lock_guard lock(staging_->write);
        // Once false, written_ stays false, so a later good write cannot hide an earlier gap.
        written_ = written_ && staging_->owner == id_ && writeAt(fd_, at_ + static_cast<int64_t>(done), bytes);
      });
    });
  }

  // Covers a body that never arrived in full: the workers would wait for the rest for ever, so
  // they are told to stop first. The descriptor is closed after the join because the writing
  // thread uses it.
  ~PieceWatcher() override {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    join();
    if (fd_ >= 0) ::close(fd_);
  }

  // The worker threads hold this object's address, and the descriptor must be closed once.
  PieceWatcher(const PieceWatcher&) = delete;
  PieceWatcher& operator=(const PieceWatcher&) = delete;

  // Expects the body to grow in a single buffer: each run must begin where the last one ended and
  // stay within the announced length. Otherwise the workers stop, finish() reports nothing and the
  // route works from the finished body. The workers read the buffer without a copy, so bytes
  // already announced must stay in place and unchanged until they are done.
  void received(std::string_view bytes) override {
    {
      std::lock_guard lock(m_);
      if (base_ == nullptr) base_ = bytes.data();
      if (bytes.data() != base_ + avail_ || bytes.size() > length_ - avail_)
        stop_ = broken_ = true;
      else
        avail_ += bytes.size();
    }
    cv_.notify_all();
  }

  // Once the whole body is in: what the threads found, none when it did not come as
  // one run of bytes.
  std::optional<Result> finish() {
    // Joining first makes the workers' results readable without a race. It blocks until they have
    // consumed the full length or been stopped, so calling it before the body is in would hang.
    join();
    std::lock_guard lock(m_);
    if (broken_ || avail_ != length_) return std::nullopt;
    return Result{pieceHash_.hex(), fileHash_.copy(), written_};
  }

  // Under the state's lock: whether it worked on the piece the session now expects,
  // and staging still holds its bytes.
  bool current(const Session& s) const {
    // If the same piece is sent twice at once and the first copy is accepted, received has moved
    // past at_, and the second copy's results no longer fit the session.
    return s.path == path_ && s.received == at_ && s.staging == staging_ && staging_->owner == id_;
  }

private:
  // 1 MiB: workers wake for batches of at least this size, not for each small read.
  static constexpr size_t kStep = 1 << 20;

  void consume(const std::function<void(std::string_view, size_t)>& step) {
    size_t done = 0;
    while (done < length_) {
      std::unique_lock lock(m_);
      // Waits for a full step or the end of the piece. With 2.5 MiB arriving evenly, a worker
      // handles 1 MiB, 1 MiB and then the last 0.5 MiB; one that falls behind takes all that is
      // there in one go.
      cv_.wait(lock, [&] { return stop_ || avail_ >= std::min(length_, done + kStep); });
      if (stop_) return;
      const size_t upto = avail_;
      const char* base = base_;
      // The step runs unlocked, so a slow hash or disk write holds up neither received() nor the
      // other workers.
      lock.unlock();
      step(std::string_view(base + done, upto - done), done);
      done = upto;
    }
  }

  void join() {
    for (auto& worker : workers_) {
      // finish() and the destructor both come through here; the second call finds nothing left to
      // join.
      if (worker.joinable()) worker.join();
    }
  }

  const std::shared_ptr<Staging> staging_;
  const std::string path_;
  const uint64_t id_;
  const int64_t at_;
  const size_t length_;
  int fd_ = -1;
  Sha256 pieceHash_;
  Sha256 fileHash_;
  bool written_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  const char* base_ = nullptr;
  size_t avail_ = 0;
  bool stop_ = false;
  bool broken_ = false;
  std::vector<std::thread> workers_;
};

// None for an index that is no number or does not fit 64 bits.
std::optional<int64_t> pieceIndexOf(const HttpRequest& req) {
  try {
    return std::stoll(req.params.at("index"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A watcher for a piece the session expects, of the length it expects; the route works
// on the whole body otherwise.
std::shared_ptr<BodyWatcher> watchPiece(FakeNas& nas, UploadState& st, const HttpRequest& head) {
  // This runs on the request's head, before the route, and a watcher writes to staging at once, so
  // the sign-in is checked here as well. Returning no watcher refuses nothing: the route still
  // gives the answer.
  if (!nas.authenticate(head)) return nullptr;
  int64_t length = -1;
  try {
    length = std::stoll(head.header("Content-Length"));
  } catch (const std::exception&) {
    return nullptr;
  }
  std::lock_guard lock(st.mutex);
  const auto found = st.sessions.find(head.params.at("id"));
  // When the next piece is set to be lost or answered with a conflict, its content will not be
  // used, so no work is started on it.
  if (found == st.sessions.end() || st.settings.losePieces > 0 || st.settings.conflictPieces > 0) return nullptr;
  Session& s = found->second;
  if (pieceIndexOf(head) != std::optional<int64_t>(s.received / s.pieceBytes)) return nullptr;
  if (length <= 0 || length != std::min(s.pieceBytes, s.size - s.received)) return nullptr;
  // Built under the lock because the constructor copies the session's hash and offset, which have
  // to belong together. The number is new for each watcher, so a former owner is never mistaken
  // for the current one.
  return std::make_shared<PieceWatcher>(s, ++st.writers, static_cast<size_t>(length));
}

HttpResponse single(UploadState& st, const HttpRequest& req) {
  const std::string name = req.header("X-Filename");
  const std::string key = req.header("X-Idempotency-Key");
  // The parent header only has to be there and may be empty; the name and the key must have a
  // value.
  if (name.empty() || !req.hasHeader("X-Parent-Id") || key.empty())
    return refuse(req, 400, "VALIDATION_UPLOAD_HEADERS", "X-Filename, X-Parent-Id and X-Idempotency-Key are required");
  std::lock_guard lock(st.mutex);
  if (std::optional<HttpResponse> refusal = needsNasUpdate(st, req)) return std::move(*refusal);
  const auto done = st.completed.find(key);
  // Comes before the name claim: a retry whose first answer was lost would otherwise collide with
  // the file it stored itself.
  if (done != st.completed.end()) return HttpResponse::json(201, done->second);
  const bool overwrite = req.header("X-Overwrite") == "true";
  auto claimed =
      claimName(st, req, req.header("X-Parent-Id"), name, overwrite, overwrite ? versionHeader(req) : std::nullopt);
  if (auto* refusal = std::get_if<HttpResponse>(&claimed)) return std::move(*refusal);
  std::string wrappedFileKey;
  if (req.hasHeader("X-E2EE-Meta")) {
    const std::optional<std::string> key = wrappedFileKeyOfMetaHeader(req.header("X-E2EE-Meta"));
    if (!key) return refuse(req, 400, "VALIDATION_BAD_FIELD", "X-E2EE-Meta is not valid");
    wrappedFileKey = *key;
  }
  StoredUpload upload;
  upload.wrappedFileKey = wrappedFileKey;
  upload.id = std::get<std::string>(claimed);
  upload.name = name;
  upload.parentId = req.header("X-Parent-Id");
  upload.mime = req.header("Content-Type");
  upload.sizeBytes = static_cast<int64_t>(req.body.size());
  upload.sha256 = sha256Hex(req.body);
  upload.path = st.newPath();
  std::ofstream(upload.path, std::ios::binary | std::ios::trunc);
  if (!appendTo(upload.path, req.body)) return refuse(req, 507, "STORAGE_FULL", "This NAS is full");
  // Counted after the write succeeded, so refusals and repeated keys do not raise it.
  ++st.counters.singles;
  return HttpResponse::json(201, store(st, std::move(upload), key));
}

HttpResponse open(UploadState& st, const HttpRequest& req) {
  const nlohmann::json body = req.json();
  if (!body.is_object() || !body.contains("filename") || !body["filename"].is_string() ||
      !body.contains("size_bytes") || !body["size_bytes"].is_number_integer() || !body.contains("idempotency_key") ||
      !body["idempotency_key"].is_string() || !body.contains("parent_id") || !body["parent_id"].is_string())
    return refuse(req, 400, "VALIDATION_UPLOAD_SESSION", "parent_id, filename, size_bytes, idempotency_key required");
  const std::string key = body["idempotency_key"].get<std::string>();
  std::lock_guard lock(st.mutex);
  if (std::optional<HttpResponse> refusal = needsNasUpdate(st, req)) return std::move(*refusal);
  const auto done = st.completed.find(key);
  // Status 200 instead of 201 and "complete" tell the client that there is nothing left to send.
  if (done != st.completed.end()) return HttpResponse::json(200, {{"status", "complete"}, {"file", done->second}});
  for (const auto& [id, s] : st.sessions) {
    // An unfinished session with the same key is resumed: the answer names its upload id and the
    // bytes it already has.
    if (s.key == key) return HttpResponse::json(200, sessionJson(s, st.settings.pieceBytes));
  }
  const bool overwrite = body.value("overwrite", false) == true;
  std::optional<int64_t> expectedVersion;
  if (overwrite && body.contains("expected_version"))
    expectedVersion = body["expected_version"].is_number_integer() ? body["expected_version"].get<int64_t>() : -1;
  const auto claimed = claimName(st, req, body["parent_id"].get<std::string>(), body["filename"].get<std::string>(),
                                 overwrite, expectedVersion);
  if (const auto* refusal = std::get_if<HttpResponse>(&claimed)) return *refusal;
  if (body.contains("e2ee_wrapped_file_key") && !body["e2ee_wrapped_file_key"].is_string())
    return refuse(req, 400, "VALIDATION_BAD_FIELD", "e2ee_wrapped_file_key must be text");
  Session s;
  s.wrappedFileKey = body.value("e2ee_wrapped_file_key", "");
  s.id = st.settings.nextUploadId.value_or("up-" + randomHex(8));
  // The preset id serves one session; the next gets a random one again.
  st.settings.nextUploadId.reset();
  s.key = key;
  s.parentId = body["parent_id"].get<std::string>();
  s.name = body["filename"].get<std::string>();
  s.mime = body.value("mime", "");
  s.overwrite = overwrite;
  s.expectedVersion = expectedVersion;
  s.size = body["size_bytes"].get<int64_t>();
  const nlohmann::json& named = st.settings.pieceBytes;
  s.pieceBytes = named.is_number_integer() && named.get<int64_t>() > 0 ? named.get<int64_t>() : kDefaultPieceBytes;
  s.path = st.newPath();
  // Creates the empty staging file now, since piece writes open it without creating it.
  std::ofstream(s.path, std::ios::binary | std::ios::trunc);
  // A session that another device began: the first bytes are already there.
  const int64_t preset = std::min(st.settings.startReceived, s.size);
  if (preset > 0) {
    // The made-up bytes are zeros and count in the file's hash, so the digest sent on completion
    // must cover a file that starts with them. A preset of 10 for a 4-byte file is cut to 4, which
    // leaves the session ready to complete.
    const std::string zeros(static_cast<size_t>(preset), '\0');
    appendTo(s.path, zeros);
    s.hash->add(zeros);
    s.received = preset;
  }
  ++st.counters.sessionsOpened;
  // Built before the session is moved into the map, which empties its strings.
  nlohmann::json answer = sessionJson(s, named);
  st.sessions[s.id] = std::move(s);
  return HttpResponse::json(201, answer);
}

HttpResponse piece(UploadState& st, const HttpRequest& req) {
  const auto watcher = std::dynamic_pointer_cast<PieceWatcher>(req.watcher);
  // Waits for the watcher's threads before taking the state's lock, so a slow piece does not hold
  // up other uploads.
  std::optional<PieceWatcher::Result> early = watcher ? watcher->finish() : std::nullopt;
  std::lock_guard lock(st.mutex);
  const auto found = st.sessions.find(req.params.at("id"));
  if (found == st.sessions.end()) return refuse(req, 404, "NOT_FOUND_UPLOAD", "No such upload");
  Session& s = found->second;
  if (st.settings.losePieces > 0) {
    --st.settings.losePieces;
    std::error_code ignored;
    std::filesystem::remove(s.path, ignored);
    // A watcher still at work on this session keeps its own descriptor and Staging, so erasing
    // here does not pull them away from it.
    st.sessions.erase(found);
    if (st.settings.loseAsNotFound) return refuse(req, 404, "NOT_FOUND_UPLOAD", "No such upload");
    return refuse(req, 410, "GONE_UPLOAD_STAGING", "The upload's staging area is gone");
  }
  if (st.settings.conflictPieces > 0) {
    --st.settings.conflictPieces;
    return conflict(req, s.received);
  }
  const std::optional<int64_t> parsed = pieceIndexOf(req);
  if (!parsed) return refuse(req, 400, "VALIDATION_PIECE_INDEX", "Bad piece index");
  const int64_t index = *parsed;
  // The piece that holds the next byte the NAS expects.
  if (index < 0 || index != s.received / s.pieceBytes) return conflict(req, s.received);
  // The last piece is shorter: 20 MiB in pieces of 8 MiB with 16 MiB received expects index 2 and
  // 4 MiB.
  const int64_t expected = std::min(s.pieceBytes, s.size - s.received);
  if (static_cast<int64_t>(req.body.size()) != expected)
    return refuse(req, 400, "VALIDATION_PIECE_SIZE", "The piece has the wrong length");
  Sha256 after;
  bool written = false;
  std::string pieceHex;
  // Checked under the lock that also guards takeovers and progress, so the answer holds until the
  // piece is accepted or refused below.
  if (early && watcher->current(s)) {
    after = std::move(early->fileHash);
    written = early->written;
    pieceHex = std::move(early->pieceHex);
  } else {
    // The whole file's hash and the write to staging beside the piece's check; both
    // are kept only for a piece that matches.
    after = s.hash->copy();
    // Takes staging over before writing. A watcher that loses it here fails current() later, and
    // its route then writes its piece again from the body.
    s.staging->owner = ++st.writers;
    // The threads share the body read-only and fill separate variables, which are not read before
    // the joins. The session's offset must not change until then either.
    std::thread fileHash([&after, &req] { after.add(req.body); });
    std::thread write([&written, &s, &req] {
      std::lock_guard staging(s.staging->write);
      written = writeAt(s.path, s.received, req.body);
    });
    pieceHex = sha256Hex(req.body);
    fileHash.join();
    write.join();
  }
  const bool matches = req.header("X-Piece-SHA256") == pieceHex;
  if (!matches || !written) {
    // Neither hash nor received has changed yet, so after the cut the session stands as before the
    // piece and the client can send it again.
    cutStagingTo(s);
    if (!matches) return refuse(req, 400, "VALIDATION_PIECE_HASH", "The piece does not match its SHA-256");
    return refuse(req, 507, "STORAGE_FULL", "This NAS is full");
  }
  // Hash and offset move forward together, and only for a piece that matched and was written.
  s.hash = std::make_shared<Sha256>(std::move(after));
  s.received += expected;
  cutStagingTo(s);
  st.counters.pieceBytesByIndex[index] += expected;
  return HttpResponse::json(200, {{"received_bytes", s.received}});
}

HttpResponse complete(UploadState& st, const HttpRequest& req) {
  const nlohmann::json body = req.json();
  std::lock_guard lock(st.mutex);
  const auto found = st.sessions.find(req.params.at("id"));
  if (found == st.sessions.end()) return refuse(req, 404, "NOT_FOUND_UPLOAD", "No such upload");
  Session& s = found->second;
  // A session that is short of bytes stays open, and the answer says where to go on.
  if (s.received != s.size) return conflict(req, s.received);
  const std::string digest = s.hash->hex();
  if (!body.is_object() || body.value("sha256", "") != digest)
    return refuse(req, 400, "VALIDATION_UPLOAD_HASH", "The file does not match its SHA-256");
  // The name may have been taken while the pieces went up.
  auto claimed = claimName(st, req, s.parentId, s.name, s.overwrite, s.expectedVersion);
  // A refusal of the name or the hash leaves the session in place, so completing can be tried
  // again.
  if (auto* refusal = std::get_if<HttpResponse>(&claimed)) return std::move(*refusal);
  StoredUpload upload{
      std::get<std::string>(claimed), s.name, s.parentId, s.mime, s.size, digest, s.path, s.wrappedFileKey};
  // Copied out before the erase, which destroys the session that s refers to. The staging file
  // itself is not moved: the stored upload takes over its path.
  const std::string key = s.key;
  st.sessions.erase(found);
  return HttpResponse::json(201, store(st, std::move(upload), key));
}

}  // namespace

// The listener is called with the upload state locked, so it must not call back into functions
// here that take the same lock, or it would wait for itself. The same goes for the three setters
// that follow.
void setUploadStoredListener(FakeNas& nas, std::function<void(const StoredUpload&)> listener) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.onStored = std::move(listener);
}

void setUploadNameLookup(FakeNas& nas, UploadNameLookup lookup) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.nameLookup = std::move(lookup);
}

void setUploadVersionLookup(FakeNas& nas, UploadVersionLookup lookup) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.versionLookup = std::move(lookup);
}

void setUploadEntryAnswer(FakeNas& nas, UploadEntryAnswer answer) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.entryAnswer = std::move(answer);
}

void installUploadRoutes(FakeNas& nas) {
  UploadState& st = stateOf(nas);
  {
    std::lock_guard lock(st.mutex);
    // The flag makes a second call do nothing, so routes are not registered twice.
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("POST", kSingleUploadRoute,
                  [&st](const HttpRequest& req, const std::string&) { return single(st, req); });
  nas.routeAuthed("POST", kUploadSessionsRoute,
                  [&st](const HttpRequest& req, const std::string&) { return open(st, req); });
  nas.routeAuthed("PUT", kUploadPieceRoute,
                  [&st](const HttpRequest& req, const std::string&) { return piece(st, req); });
  // Lets the server start a watcher once the head of a piece request is read; the route finds it
  // again in req.watcher.
  nas.server().watchBodies("PUT", kUploadPieceRoute,
                           [&nas, &st](const HttpRequest& head) { return watchPiece(nas, st, head); });
  nas.routeAuthed("POST", kUploadCompleteRoute,
                  [&st](const HttpRequest& req, const std::string&) { return complete(st, req); });
  nas.routeAuthed("GET", kUploadSessionRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const auto found = st.sessions.find(req.params.at("id"));
    if (found == st.sessions.end()) return refuse(req, 404, "NOT_FOUND_UPLOAD", "No such upload");
    return HttpResponse::json(200, sessionJson(found->second, st.settings.pieceBytes));
  });
  nas.routeAuthed("DELETE", kUploadSessionRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const auto found = st.sessions.find(req.params.at("id"));
    if (found == st.sessions.end()) return refuse(req, 404, "NOT_FOUND_UPLOAD", "No such upload");
    std::error_code ignored;
    std::filesystem::remove(found->second.path, ignored);
    // The key was never marked completed, so the same key can open a fresh session afterwards.
    st.sessions.erase(found);
    return HttpResponse::empty(204);
  });

  // The control routes are registered on the server itself and not through routeAuthed, so a test
  // script can read them without signing in.
  nas.server().route("GET", "/__control/nas/uploads/files/{id}", [&st](const HttpRequest& req) {
    std::lock_guard lock(st.mutex);
    const auto found = st.stored.find(req.params.at("id"));
    if (found == st.stored.end()) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
    const StoredUpload& s = found->second;
    return HttpResponse::json(
        200, {{"size_bytes", s.sizeBytes}, {"sha256", s.sha256}, {"name", s.name}, {"parent_id", s.parentId}});
  });
  nas.server().route("GET", "/__control/nas/uploads/counters", [&st](const HttpRequest&) {
    std::lock_guard lock(st.mutex);
    nlohmann::json byIndex = nlohmann::json::object();
    // JSON object keys are text, so index 2 becomes "2". The bytes are those of accepted pieces,
    // not of refused ones.
    for (const auto& [index, bytes] : st.counters.pieceBytesByIndex) byIndex[std::to_string(index)] = bytes;
    return HttpResponse::json(200, {{"piece_bytes_by_index", byIndex},
                                    {"sessions_opened", st.counters.sessionsOpened},
                                    {"singles", st.counters.singles}});
  });
}

void setUploadSettings(FakeNas& nas, UploadSettings settings) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Replaces the settings as a whole, including countdowns not yet used up. Open sessions keep
  // their own piece size, though their status answers show the newly set one.
  st.settings = std::move(settings);
}

UploadCounters uploadCounters(FakeNas& nas) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  return st.counters;
}

std::optional<StoredUpload> storedUpload(FakeNas& nas, const std::string& fileId) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const auto found = st.stored.find(fileId);
  if (found == st.stored.end()) return std::nullopt;
  return found->second;
}

std::optional<StoredUpload> storedUploadNamed(FakeNas& nas, const std::string& name) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Walks from the newest, so when several folders hold a file of that name, the one stored last
  // is returned.
  for (auto it = st.storedOrder.rbegin(); it != st.storedOrder.rend(); ++it) {
    const StoredUpload& s = st.stored.at(*it);
    if (s.name == name) return s;
  }
  return std::nullopt;
}

int openUploadSessions(FakeNas& nas) {
  UploadState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Completed, deleted and lost uploads have left the map and do not count.
  return static_cast<int>(st.sessions.size());
}

void installSignInControl(FakeNas& nas) {
  UploadState& st = stateOf(nas);
  {
    std::lock_guard lock(st.mutex);
    // A flag of its own, so the sign-in control can be installed with or without the upload
    // routes, in either order.
    if (st.signInInstalled) return;
    st.signInInstalled = true;
  }
  nas.server().route("POST", "/__control/nas/sign-in", [&nas](const HttpRequest& req) {
    // Parsing without exceptions turns bad JSON into a value that is no object, so it falls back
    // to the default email just as an empty body does.
    const auto body = req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
    const std::string email = body.is_object() ? body.value("email", "owner@example.test") : "owner@example.test";
    std::string userId = nas.withState([&](const NasState& s) {
      for (const auto& u : s.users) {
        if (u.email == email) return u.id;
      }
      return std::string();
    });
    // An unknown email becomes a new user with the role "owner"; a known one signs in as it
    // stands, with its role unchanged.
    if (userId.empty()) userId = nas.addUser(email, "Owner", "owner").id;
    const TokenPair pair = nas.signIn(userId);
    return HttpResponse::json(
        200, {{"user_id", userId}, {"access_token", pair.accessToken}, {"refresh_token", pair.refreshToken}});
  });
}

}  // namespace lk::fakes
