#pragma once

// The media library of the fake NAS, all with the bearer check: favourites (GET
// /api/v1/favourites with cursor paging, PUT and DELETE /api/v1/favourites/{id}), media
// folders (GET /api/v1/media/folders, their cover the first item listed; GET
// /api/v1/media/folders/{id}/items), the gallery (timeline of photos and videos with
// cursor paging, geo, memories) and albums (list, create, rename, delete, items,
// shares). Media lists filter by `type` ("image", "video",
// "audio" against the MIME type). Cursors are opaque and hold "+", "/" and "=", so a
// client that does not encode them whole loses its place.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct FakeMediaItem {
  std::string id;
  std::string name;
  std::string mimeType = "image/jpeg";
  std::string updatedAt = "2024-03-07T10:00:00Z";
  std::string createdAt;   // empty: none
  std::string capturedAt;  // empty: no EXIF capture time
  std::string folderId;    // empty: in no media folder
  bool favourite = false;
  bool hidden = false;  // listed only with include_all=true
  std::optional<double> lat;
  std::optional<double> lon;
  std::string checksum;  // empty: not indexed (no thumbnail asked)
  // The companion video of a motion photo (empty: none).
  std::string motionFileId;
};

struct FakeMediaFolder {
  std::string id;
  std::string name;
  std::string path;
  std::string driveLabel;
};

struct FakeAlbum {
  std::string id;
  std::string ownerId;
  std::string name;
  std::vector<std::string> fileIds;
  std::vector<std::string> sharedWith;  // NAS user ids
};

// Idempotent per NAS.
void installMediaRoutes(FakeNas& nas);
// Items are listed in the order they were put (a put with a known id replaces it).
void putMediaItem(FakeNas& nas, FakeMediaItem item);
void putMediaFolder(FakeNas& nas, FakeMediaFolder folder);
std::optional<FakeMediaItem> mediaItem(FakeNas& nas, const std::string& id);
// Puts an album as it stands (a put with a known id replaces it), in list order.
void putAlbum(FakeNas& nas, FakeAlbum album);
std::vector<FakeAlbum> albumsOf(FakeNas& nas);
// The cursor the fake hands out for a page starting at offset.
std::string mediaCursor(int64_t offset);

}  // namespace lk::fakes
