#pragma once

// What the offline cache pass meets on the fake NAS's file API: files whose entries
// carry the checksum of their content (as a NAS that indexed them does), encrypted
// folders, and the faults of a download (a checksum that does not match, a body cut
// mid-way). Held listings and refused requests go through the server's faults on the
// file API's routes; a deleted file is removeEntry (file_api_routes.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "fakes/file_api_routes.h"

namespace lk::fakes {

// Lower-case hex SHA-256.
std::string offlineSha256Hex(std::string_view bytes);

// The entry with its content, its size and the checksum of that content (the next
// version's when it replaces a file: its version is set by the caller).
void putIndexedFile(FakeNas& nas, FakeEntry entry, const std::string& content);
// The same, but the entry announces another checksum than its content has.
void putFileWithWrongChecksum(FakeNas& nas, FakeEntry entry, const std::string& content);
// The entry's content goes out cut: the connection drops after this many bytes.
void cutContentAfter(FakeNas& nas, const std::string& id, const std::string& content, int64_t bytes);
// An end-to-end encrypted folder (storage_kind "e2ee") under parentId.
void putEncryptedFolder(FakeNas& nas, const std::string& id, const std::string& name, const std::string& parentId);

}  // namespace lk::fakes
