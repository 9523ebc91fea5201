#pragma once

// Trash rows of the fake NAS as a NAS keeps them: rows that expire, and encrypted rows
// kept from removed drive folders (no expiry).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct FakeTrashRow {
  std::string id;
  std::string fileId;  // empty: "file-" + id
  std::string name;
  bool isDir = false;
  // An end-to-end encrypted item ("storage_kind" "e2ee"); its metadata is Base64, if any.
  bool encrypted = false;
  std::string e2eeMeta;
  std::string originalParentId;
  std::string originalPath;
  int64_t sizeBytes = 0;
  std::string deletedAt;                 // ISO 8601
  std::optional<std::string> expiresAt;  // none: kept until someone deletes it
};

// The row as GET /api/v1/trash answers it.
nlohmann::json trashRowJson(const FakeTrashRow& row);
// Appends the row (installs the sharing routes first).
void addTrashRow(FakeNas& nas, const FakeTrashRow& row);

}  // namespace lk::fakes
