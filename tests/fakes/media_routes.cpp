/*
 * Serves a media library over HTTP for a FakeNas: favourites, folders, a gallery and albums, all
 * drawn from one MediaState per NAS. The put functions fill that state, the route handlers read
 * and change it, and mediaItem and albumsOf hand back copies for a test to check. The handlers and
 * these functions each lock the state's mutex themselves, while the find and page helpers rely on
 * their caller holding it. Paged lists go through cursorPage, which turns a cursor into an offset
 * among the items that pass the route's filter.
 */
#include "fakes/media_routes.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

// The mutex guards the other fields. Route handlers keep a reference to this object, so it has to
// live as long as the routes can be called. Both items and albums are answered in vector order,
// which is the order they were added.
struct MediaState {
  std::mutex mutex;
  bool installed = false;
  std::vector<FakeMediaItem> items;
  std::vector<FakeMediaFolder> folders;
  std::vector<FakeAlbum> albums;
  // Only counts up, so the id of a deleted album is not handed out again by the create route.
  int nextAlbum = 1;
};

// The routes and the put functions both reach the state through this call, which is how an item
// put by a test shows up in the answers.
MediaState& stateOf(FakeNas& nas) { return nas.extension<MediaState>(); }

// Passes the request's X-Request-ID on to the error, so a client can match the refusal to its
// request.
HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

// mediaCursor writes this prefix and suffix and offsetOf demands both, so they have to change
// together. Their characters have a meaning of their own in URLs, which makes a client's missing
// percent-encoding visible.
const std::string kCursorPrefix = "c+/";
const std::string kCursorSuffix = "==";

// Gives 0 when no cursor is sent, the number inside a well-formed one ("c+/60==" gives 60), and
// nullopt for anything else, which cursorPage answers with 400.
std::optional<int64_t> offsetOf(const HttpRequest& req) {
  const auto cursor = req.queryValue("cursor");
  if (!cursor) return 0;
  // The size test comes first because the compare below subtracts the suffix length from the size,
  // which would wrap for a shorter string. Prefix and suffix take 5 characters together, so
  // "c+/==" is refused for having nothing between them.
  if (cursor->size() <= kCursorPrefix.size() + kCursorSuffix.size() || cursor->rfind(kCursorPrefix, 0) != 0 ||
      cursor->compare(cursor->size() - kCursorSuffix.size(), kCursorSuffix.size(), kCursorSuffix) != 0)
    return std::nullopt;
  // stoll throws both for text that does not start with a number and for a number out of range,
  // and either one counts as a foreign cursor.
  try {
    return std::stoll(
        cursor->substr(kCursorPrefix.size(), cursor->size() - kCursorPrefix.size() - kCursorSuffix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An absent, non-numeric or out-of-range limit gives the fallback instead of an error, and a
// negative one becomes 0. With a fallback of 60, "20" gives 20, "abc" gives 60 and "-5" gives 0.
int64_t limitOf(const HttpRequest& req, int64_t fallback) {
  const auto value = req.queryValue("limit");
  if (!value) return fallback;
  try {
    return std::max<int64_t>(0, std::stoll(*value));
  } catch (const std::exception&) {
    return fallback;
  }
}

// Searching at position 0 only makes this a prefix test. The added slash makes the whole main type
// match: "image" accepts "image/jpeg" but would not accept "imagex/foo". Without a type every item
// passes.
bool ofType(const FakeMediaItem& item, const std::optional<std::string>& type) {
  return !type || item.mimeType.rfind(*type + "/", 0) == 0;
}

// Only the exact text "true" reveals hidden items. An absent parameter is an empty optional and so
// compares unequal.
bool shown(const FakeMediaItem& item, const HttpRequest& req) {
  return !item.hidden || req.queryValue("include_all") == std::optional<std::string>("true");
}

// Optional values are left out when unset instead of being sent empty, but "exif" is always there,
// as {} when nothing is known.
nlohmann::json itemJson(const FakeMediaItem& item) {
  nlohmann::json file = {{"id", item.id},
                         {"name", item.name},
                         {"mime_type", item.mimeType},
                         {"updated_at", item.updatedAt},
                         {"favourite", item.favourite}};
  if (!item.createdAt.empty()) file["created_at"] = item.createdAt;
  if (!item.checksum.empty()) file["checksum"] = item.checksum;
  nlohmann::json exif = nlohmann::json::object();
  if (!item.capturedAt.empty()) exif["captured_at"] = item.capturedAt;
  // Latitude and longitude are written independently, and a coordinate of 0.0 is still sent
  // because the optional is tested, not its value.
  if (item.lat) exif["gps_lat"] = *item.lat;
  if (item.lon) exif["gps_lon"] = *item.lon;
  // The favourite flag is sent twice, inside "file" and beside it, both from the same field.
  nlohmann::json out = {{"file", file}, {"exif", exif}, {"favourite", item.favourite}};
  if (!item.motionFileId.empty()) out["motion_file_id"] = item.motionFileId;
  return out;
}

// One cursor page of the items that pass the filter.
template <typename Keep>
HttpResponse cursorPage(const HttpRequest& req, const std::vector<FakeMediaItem>& items, Keep keep) {
  // The offset counts items that pass the filter, not positions in the stored list. A change of
  // the matching items between two requests therefore shifts the pages that follow.
  const std::optional<int64_t> offset = offsetOf(req);
  if (!offset) return refuse(req, 400, "VALIDATION_CURSOR", "This cursor is not one of ours");
  const int64_t limit = limitOf(req, 60);
  // These pointers lead into the state's own vector, so the caller's lock must last until the page
  // is built.
  std::vector<const FakeMediaItem*> kept;
  for (const FakeMediaItem& item : items)
    if (keep(item) && shown(item, req)) kept.push_back(&item);
  nlohmann::json page = nlohmann::json::array();
  for (int64_t i = *offset; i < static_cast<int64_t>(kept.size()) && i < *offset + limit; ++i)
    page.push_back(itemJson(*kept[static_cast<size_t>(i)]));
  // An empty next_cursor marks the last page. With 150 kept items and a limit of 60, offset 0
  // gives "c+/60==", offset 60 gives "c+/120==", and offset 120 reaches 180, which is not below
  // 150, so the cursor is empty.
  const int64_t next = *offset + limit;
  return HttpResponse::json(
      200, {{"items", page}, {"next_cursor", next < static_cast<int64_t>(kept.size()) ? mediaCursor(next) : ""}});
}

// The pointer leads into the vector and a later push_back can invalidate it, so call this with the
// mutex held and drop the result before unlocking.
FakeMediaItem* findItem(MediaState& st, const std::string& id) {
  for (FakeMediaItem& item : st.items)
    if (item.id == id) return &item;
  return nullptr;
}

// Has the same lock and lifetime rule as findItem; erasing an album invalidates the pointer as
// well.
FakeAlbum* findAlbum(MediaState& st, const std::string& id) {
  for (FakeAlbum& album : st.albums)
    if (album.id == id) return &album;
  return nullptr;
}

// Leaves out the file ids and the shares, which have routes of their own.
nlohmann::json albumJson(const FakeAlbum& album) {
  return {{"id", album.id}, {"owner_id", album.ownerId}, {"name", album.name}};
}

// Malformed JSON, a body that is no object, a missing key and a value that is no string all give
// nullopt, so callers need a single check. An empty string is a value and passes.
std::optional<std::string> textField(const HttpRequest& req, const char* key) {
  try {
    const nlohmann::json body = req.json();
    if (body.is_object() && body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

// The user id is ignored here: the favourite flag sits on the item itself, so all users see the
// same favourites.
void installFavouriteAndFolderRoutes(FakeNas& nas, MediaState& st) {
  nas.routeAuthed("GET", "/api/v1/favourites", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    return cursorPage(req, st.items, [](const FakeMediaItem& i) { return i.favourite; });
  });
  for (const char* method : {"PUT", "DELETE"})
    nas.routeAuthed(method, "/api/v1/favourites/{id}", [&st](const HttpRequest& req, const std::string&) {
      std::lock_guard lock(st.mutex);
      FakeMediaItem* item = findItem(st, req.params.at("id"));
      if (!item) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
      // PUT sets the flag and DELETE clears it, so repeating either one changes nothing and still
      // answers 204.
      item->favourite = req.method == "PUT";
      return HttpResponse::empty(204);
    });
  nas.routeAuthed("GET", "/api/v1/media/folders", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const auto type = req.queryValue("type");
    nlohmann::json folders = nlohmann::json::array();
    for (const FakeMediaFolder& f : st.folders) {
      // This is the same filter the folder's items route applies, so item_count equals the number
      // of items a client gets by paging that folder with the same type and include_all.
      const auto count = std::count_if(st.items.begin(), st.items.end(), [&](const FakeMediaItem& i) {
        return i.folderId == f.id && ofType(i, type) && shown(i, req);
      });
      // A folder without matching items is skipped and does not use up the limit. With limit=2 and
      // counts of 3, 0, 5 and 1, the first and third folders are listed.
      if (count == 0 || static_cast<int64_t>(folders.size()) >= limitOf(req, 10)) continue;
      folders.push_back(
          {{"id", f.id}, {"name", f.name}, {"path", f.path}, {"drive_label", f.driveLabel}, {"item_count", count}});
      // The cover is the folder's first listed item.
      const auto cover = std::find_if(st.items.begin(), st.items.end(), [&](const FakeMediaItem& i) {
        return i.folderId == f.id && ofType(i, type) && shown(i, req);
      });
      // The cover always exists here: count was above 0 for the same condition under the same
      // lock, so the search cannot have reached the end.
      folders.back()["cover_file_id"] = cover->id;
    }
    return HttpResponse::json(200, {{"folders", folders}});
  });
  nas.routeAuthed("GET", "/api/v1/media/folders/{id}/items", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    // The id is not looked up among the folders, so an unknown one gives an empty page and no 404.
    const std::string folderId = req.params.at("id");
    const auto type = req.queryValue("type");
    return cursorPage(req, st.items, [&](const FakeMediaItem& i) { return i.folderId == folderId && ofType(i, type); });
  });
}

void installGalleryRoutes(FakeNas& nas, MediaState& st) {
  nas.routeAuthed("GET", "/api/v1/gallery/timeline", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    // Photos and videos; audio is not part of the timeline.
    return cursorPage(req, st.items, [](const FakeMediaItem& i) {
      return ofType(i, std::string("image")) || ofType(i, std::string("video"));
    });
  });
  // Geo and memories return all their matches at once, without a cursor or limit.
  nas.routeAuthed("GET", "/api/v1/gallery/geo", [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    // An item needs both coordinates to be listed.
    nlohmann::json items = nlohmann::json::array();
    for (const FakeMediaItem& i : st.items)
      if (i.lat && i.lon) items.push_back(itemJson(i));
    return HttpResponse::json(200, {{"items", items}});
  });
  nas.routeAuthed("GET", "/api/v1/gallery/memories", [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    // Having a capture time is the whole condition; the date itself is not compared with anything.
    nlohmann::json items = nlohmann::json::array();
    for (const FakeMediaItem& i : st.items)
      if (!i.capturedAt.empty()) items.push_back(itemJson(i));
    return HttpResponse::json(200, {{"items", items}});
  });
}

void installAlbumRoutes(FakeNas& nas, MediaState& st) {
  nas.routeAuthed("GET", "/api/v1/albums", [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    nlohmann::json albums = nlohmann::json::array();
    for (const FakeAlbum& a : st.albums) albums.push_back(albumJson(a));
    return HttpResponse::json(200, {{"albums", albums}});
  });
  nas.routeAuthed("POST", "/api/v1/albums", [&st](const HttpRequest& req, const std::string& userId) {
    // The body is checked before the lock is taken, since that needs nothing from the state.
    const auto name = textField(req, "name");
    if (!name) return refuse(req, 400, "VALIDATION_MISSING_FIELD", "name is required");
    std::lock_guard lock(st.mutex);
    // The values are given by position, so they depend on the field order of FakeAlbum: id, owner,
    // name, files, shares. The caller becomes the owner, and the first album created is "album-1".
    st.albums.push_back({"album-" + std::to_string(st.nextAlbum++), userId, *name, {}, {}});
    return HttpResponse::json(201, albumJson(st.albums.back()));
  });
  nas.routeAuthed("PUT", "/api/v1/albums/{id}", [&st](const HttpRequest& req, const std::string&) {
    // The name is checked before the album, so a bad body for an unknown album answers 400, not
    // 404.
    const auto name = textField(req, "name");
    if (!name) return refuse(req, 400, "VALIDATION_MISSING_FIELD", "name is required");
    std::lock_guard lock(st.mutex);
    FakeAlbum* album = findAlbum(st, req.params.at("id"));
    if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    album->name = *name;
    return HttpResponse::json(200, albumJson(*album));
  });
  nas.routeAuthed("DELETE", "/api/v1/albums/{id}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    // remove_if moves the albums to keep to the front and returns their new end. If that is still
    // end(), nothing matched and the album is unknown.
    const auto gone = std::remove_if(st.albums.begin(), st.albums.end(),
                                     [&](const FakeAlbum& a) { return a.id == req.params.at("id"); });
    if (gone == st.albums.end()) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    st.albums.erase(gone, st.albums.end());
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("GET", "/api/v1/albums/{id}/items", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    FakeAlbum* album = findAlbum(st, req.params.at("id"));
    if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    nlohmann::json items = nlohmann::json::array();
    // Counts only the files that are found, so positions have no gaps. With file ids a, x and c,
    // where x is unknown, a gets 0 and c gets 1.
    int64_t position = 0;
    for (const std::string& fileId : album->fileIds) {
      const FakeMediaItem* item = findItem(st, fileId);
      if (!item) continue;
      items.push_back({{"file_id", item->id},
                       {"position", position++},
                       {"file_name", item->name},
                       {"file_mime_type", item->mimeType},
                       {"favourite", item->favourite}});
      // An indexed file has its thumbnail, as in the timeline.
      if (!item->checksum.empty()) items.back()["file_checksum"] = item->checksum;
    }
    return HttpResponse::json(200, {{"items", items}});
  });
  nas.routeAuthed("POST", "/api/v1/albums/{id}/items", [&st](const HttpRequest& req, const std::string&) {
    // Stays null when parsing fails, so broken JSON falls into the same 400 as a missing file_ids.
    nlohmann::json body;
    try {
      body = req.json();
    } catch (const nlohmann::json::exception&) {
    }
    if (!body.is_object() || !body.contains("file_ids") || !body["file_ids"].is_array())
      return refuse(req, 400, "VALIDATION_MISSING_FIELD", "file_ids is required");
    std::lock_guard lock(st.mutex);
    FakeAlbum* album = findAlbum(st, req.params.at("id"));
    if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    // Entries that are not strings or are already in the album are passed over: posting [a, b, b,
    // 5] to an album holding a leaves [a, b]. Ids are not checked against the items, and the list
    // route skips those it cannot find.
    for (const nlohmann::json& id : body["file_ids"])
      if (id.is_string() && std::find(album->fileIds.begin(), album->fileIds.end(), id) == album->fileIds.end())
        album->fileIds.push_back(id.get<std::string>());
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("DELETE", "/api/v1/albums/{id}/items/{file}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    FakeAlbum* album = findAlbum(st, req.params.at("id"));
    if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    // std::erase returns the number removed, so 0 means the file was not in the album.
    if (std::erase(album->fileIds, req.params.at("file")) == 0)
      return refuse(req, 404, "NOT_FOUND_ALBUM_ITEM", "The file is not in this album");
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("GET", "/api/v1/albums/{id}/share", [&nas, &st](const HttpRequest& req, const std::string&) {
    // The ids are copied out so that st.mutex is released before withState is called below.
    std::vector<std::string> shared;
    {
      std::lock_guard lock(st.mutex);
      FakeAlbum* album = findAlbum(st, req.params.at("id"));
      if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
      shared = album->sharedWith;
    }
    nlohmann::json members = nlohmann::json::array();
    nas.withState([&](const NasState& s) {
      // Shares whose id belongs to no NAS user are left out of the answer.
      for (const std::string& uid : shared)
        if (const NasUser* u = s.user(uid))
          members.push_back({{"uid", u->id}, {"display_name", u->displayName}, {"role", u->role}});
    });
    return HttpResponse::json(200, {{"members", members}});
  });
  nas.routeAuthed("POST", "/api/v1/albums/{id}/share", [&nas, &st](const HttpRequest& req, const std::string&) {
    const auto member = textField(req, "member_id");
    if (!member) return refuse(req, 400, "VALIDATION_MISSING_FIELD", "member_id is required");
    // The user lookup finishes before st.mutex is taken. An unknown member is therefore reported
    // ahead of an unknown album.
    if (!nas.withState([&](const NasState& s) { return s.user(*member) != nullptr; }))
      return refuse(req, 404, "NOT_FOUND_USER", "No such member");
    std::lock_guard lock(st.mutex);
    FakeAlbum* album = findAlbum(st, req.params.at("id"));
    if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    // Sharing twice with the same member keeps one entry and answers 204 both times.
    if (std::find(album->sharedWith.begin(), album->sharedWith.end(), *member) == album->sharedWith.end())
      album->sharedWith.push_back(*member);
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("DELETE", "/api/v1/albums/{id}/share/{member}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    FakeAlbum* album = findAlbum(st, req.params.at("id"));
    if (!album) return refuse(req, 404, "NOT_FOUND_ALBUM", "No such album");
    // The count is not looked at, so ending a share that does not exist also answers 204.
    std::erase(album->sharedWith, req.params.at("member"));
    return HttpResponse::empty(204);
  });
}

}  // namespace

// The inverse of offsetOf: 60 becomes "c+/60==".
std::string mediaCursor(int64_t offset) { return kCursorPrefix + std::to_string(offset) + kCursorSuffix; }

void installMediaRoutes(FakeNas& nas) {
  MediaState& st = stateOf(nas);
  {
    // Testing and setting the flag under one lock lets a single caller go on to register the
    // routes.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  installFavouriteAndFolderRoutes(nas, st);
  installGalleryRoutes(nas, st);
  installAlbumRoutes(nas, st);
}

void putMediaItem(FakeNas& nas, FakeMediaItem item) {
  MediaState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // A known item is overwritten whole in its old place, so the list order holds, but a favourite
  // flag set through the routes is replaced too.
  if (FakeMediaItem* known = findItem(st, item.id))
    *known = std::move(item);
  else
    st.items.push_back(std::move(item));
}

void putMediaFolder(FakeNas& nas, FakeMediaFolder folder) {
  MediaState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Appended without an id lookup, unlike items and albums, so put each folder once. It is listed
  // only when some item that passes the request's filter names it.
  st.folders.push_back(std::move(folder));
}

std::optional<FakeMediaItem> mediaItem(FakeNas& nas, const std::string& id) {
  MediaState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const FakeMediaItem* item = findItem(st, id);
  // A copy, so it stays valid after the lock is gone but does not follow later changes.
  return item ? std::optional(*item) : std::nullopt;
}

void putAlbum(FakeNas& nas, FakeAlbum album) {
  MediaState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Replaces in place as putMediaItem does, file ids and shares included. nextAlbum is not moved
  // by an id given here.
  if (FakeAlbum* known = findAlbum(st, album.id))
    *known = std::move(album);
  else
    st.albums.push_back(std::move(album));
}

std::vector<FakeAlbum> albumsOf(FakeNas& nas) {
  MediaState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // The copy is made before the lock guard is destroyed, so it is one consistent snapshot.
  return st.albums;
}

}  // namespace lk::fakes
