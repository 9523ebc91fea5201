#pragma once

// Uploads of the fake NAS, for real: single requests (POST /api/v1/files/upload) and
// resumable sessions (POST /api/v1/files/uploads, PUT .../{id}/pieces/{index}, GET and
// DELETE .../{id}, POST .../{id}/complete), with the bearer check. Sessions keep their
// offset, check every piece's X-Piece-SHA256 and the final sha256, answer offset
// conflicts with received_bytes, and write their bytes to a folder of the NAS's own
// (removed with it). Tests steer them through UploadSettings and read what arrived
// through the counters; failing on demand goes through the server's faults on the
// route patterns below.
//
// Controls for the fake-nas tool:
//   POST /__control/nas/sign-in                 {"email"} -> {"user_id","access_token","refresh_token"}
//   GET  /__control/nas/uploads/files/{id}      -> {"size_bytes","sha256","name","parent_id"}
//   GET  /__control/nas/uploads/counters        -> {"piece_bytes_by_index":{"0":n,...},"sessions_opened":n}

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

inline constexpr const char* kSingleUploadRoute = "/api/v1/files/upload";
inline constexpr const char* kUploadSessionsRoute = "/api/v1/files/uploads";
inline constexpr const char* kUploadSessionRoute = "/api/v1/files/uploads/{id}";
inline constexpr const char* kUploadPieceRoute = "/api/v1/files/uploads/{id}/pieces/{index}";
inline constexpr const char* kUploadCompleteRoute = "/api/v1/files/uploads/{id}/complete";

struct UploadSettings {
  // What an open answers as piece_bytes (any JSON value, to test odd NASes); the
  // piece size the fake cuts by is this when it is a positive integer, else 8 MiB.
  nlohmann::json pieceBytes = 8 * 1024 * 1024;
  // Set: the next open answers this upload id instead of a random one.
  std::optional<std::string> nextUploadId;
  // The next this many pieces find their session gone: 410 GONE_UPLOAD_STAGING, or
  // 404 NOT_FOUND_UPLOAD with loseAsNotFound.
  int losePieces = 0;
  bool loseAsNotFound = false;
  // The next this many pieces answer an offset conflict (409, the true received_bytes).
  int conflictPieces = 0;
  // Sessions open with this many bytes already received (a resume elsewhere).
  int64_t startReceived = 0;
  // The next this many uploads (single requests and session opens) are refused with
  // 400 VALIDATION_UPLOAD_NEEDS_NAS_UPDATE, as a NAS too old for the upload does.
  int needsNasUpdate = 0;
};

// What a finished upload left on the NAS.
struct StoredUpload {
  std::string id;
  std::string name;
  std::string parentId;
  std::string mime;
  int64_t sizeBytes = 0;
  std::string sha256;  // lower-case hex of the stored bytes
  std::string path;    // the file in the NAS's folder
  // An encrypted upload's wrapped file key (standard base64, from the X-E2EE-Meta
  // header or the session field e2ee_wrapped_file_key); empty: not encrypted.
  std::string wrappedFileKey;
};

struct UploadCounters {
  std::map<int64_t, int64_t> pieceBytesByIndex;  // bytes accepted per piece index, all sessions
  int sessionsOpened = 0;
  int singles = 0;
};

// Idempotent per NAS.
void installUploadRoutes(FakeNas& nas);
void setUploadSettings(FakeNas& nas, UploadSettings settings);
UploadCounters uploadCounters(FakeNas& nas);
std::optional<StoredUpload> storedUpload(FakeNas& nas, const std::string& fileId);
// The file stored under that name, the last one when several are.
std::optional<StoredUpload> storedUploadNamed(FakeNas& nas, const std::string& name);
// Called (on a server thread) with every file an upload stores.
void setUploadStoredListener(FakeNas& nas, std::function<void(const StoredUpload&)> listener);
// The id of the entry named so in that folder, if any (called on a server thread).
using UploadNameLookup =
    std::function<std::optional<std::string>(const std::string& parentId, const std::string& name)>;
// With a lookup (the file API sets one), an upload of a name its folder already holds
// is refused with 409 CONFLICT_NAME_EXISTS (at the single request, the session's open
// and its complete), unless it overwrites (X-Overwrite "true", session field
// overwrite): then it replaces that file and keeps its id.
void setUploadNameLookup(FakeNas& nas, UploadNameLookup lookup);
// The current version of a file (the file API sets one): an overwrite that names an
// expected version (X-Expected-Version, session field expected_version) other than
// the file's is refused with 409 CONFLICT_STALE_VERSION, at the single request, the
// session's open and its complete.
using UploadVersionLookup = std::function<std::optional<int64_t>(const std::string& fileId)>;
void setUploadVersionLookup(FakeNas& nas, UploadVersionLookup lookup);
// The record a stored upload is answered with (the file API sets one: its entry, with
// the new version and time); none: the upload's own. The checksum is always the
// stored bytes' SHA-256. Called on a server thread after the stored listener.
using UploadEntryAnswer = std::function<std::optional<nlohmann::json>(const std::string& fileId)>;
void setUploadEntryAnswer(FakeNas& nas, UploadEntryAnswer answer);
// Open sessions right now.
int openUploadSessions(FakeNas& nas);
// Control route that issues a signed-in pair for a new (or known) user.
void installSignInControl(FakeNas& nas);

}  // namespace lk::fakes
