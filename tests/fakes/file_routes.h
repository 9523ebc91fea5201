#pragma once

// Files of the fake NAS as the picture components read them: GET
// /api/v1/files/{id}/thumbnail?size=N and GET /api/v1/files/{id}/content, both with
// the bearer check, answering the stored bytes. A file without a thumbnail answers
// 404 on its thumbnail (the NAS cannot render it); an unknown id answers 404 on
// both. Failing on demand goes through the server's faults, counting through its
// request log (the route patterns below).

#include <string>

namespace lk::fakes {

class FakeNas;

inline constexpr const char* kThumbnailRoute = "/api/v1/files/{id}/thumbnail";
inline constexpr const char* kContentRoute = "/api/v1/files/{id}/content";

struct FakeFile {
  std::string content;
  std::string contentType = "application/octet-stream";
  // Empty: no thumbnail.
  std::string thumbnail;
  std::string thumbnailType = "image/jpeg";
};

// Idempotent per NAS.
void installFileRoutes(FakeNas& nas);
// Adds or replaces the file with that id.
void putFile(FakeNas& nas, const std::string& id, FakeFile file);

// The exact paths of one file, for faults and counts.
std::string thumbnailPathOf(const std::string& id);
std::string contentPathOf(const std::string& id);

}  // namespace lk::fakes
