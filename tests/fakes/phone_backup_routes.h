#pragma once

// The fake NAS's phone-backups API, with the bearer check and real state:
//   GET    /api/v1/phone-backups                        {"items": [records of the user]}
//   POST   /api/v1/phone-backups                        create from the nine keys -> record
//   GET    /api/v1/phone-backups/{id}                   record (404 NOT_FOUND_BACKUP)
//   PATCH  /api/v1/phone-backups/{id}                   wifi_only, include_videos, include_raw, paused
//   DELETE /api/v1/phone-backups/{id}                   204
//   PUT    /api/v1/phone-backups/{id}/state             {"state"} -> 204
//   POST   /api/v1/phone-backups/{id}/check             {"items"} -> present, new, left_out, deleted,
//                                                       destination_missing
//   POST   /api/v1/phone-backups/{id}/record            {"items"} -> 204 (keys become present)
//   POST   /api/v1/phone-backups/{id}/answer            {"back_up_again","leave_out"} -> 204
//   GET    /api/v1/phone-backups/{id}/left-out          {"items"}
//   DELETE /api/v1/phone-backups/{id}/left-out/{key}    204 (404 NOT_FOUND_ITEM)
//   GET    /api/v1/phone-backups/destination-info?folder_id=   (404 NOT_FOUND_FOLDER)
//   POST   /api/v1/phone-backups/private-area           {"drive_id"} -> the area's folder entry
// Records are kept as ordered JSON, so a test can plant any value.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct PhoneBackupItem {
  std::string itemKey;
  std::string name;
  int64_t sizeBytes = 0;
  std::string fileId;      // recorded items
  std::string recordedAt;  // left-out items (ISO 8601)
};

// What the NAS keeps of one backup besides its record.
struct PhoneBackupJob {
  nlohmann::ordered_json record;
  std::map<std::string, PhoneBackupItem> recorded;  // by item key
  std::vector<PhoneBackupItem> leftOut;
  // Recorded once and since deleted on the NAS: what the next check reports.
  std::vector<PhoneBackupItem> deleted;
};

struct DestinationFolderInfo {
  std::string path;
  bool canWrite = true;
  std::vector<std::string> visibleTo;
  bool isPrivateArea = false;
};

struct PhoneBackupState {
  std::mutex mutex;
  bool installed = false;
  std::vector<PhoneBackupJob> jobs;                      // in creation order
  std::map<std::string, DestinationFolderInfo> folders;  // by folder id
  int nextId = 1;
  std::string now = "2026-12-28T10:00:00Z";  // recorded_at of new left-out items

  PhoneBackupJob* job(const std::string& id);
};

// Idempotent per NAS.
void installPhoneBackupRoutes(FakeNas& nas);
PhoneBackupState& phoneBackups(FakeNas& nas);

// A whole record with every key, as the NAS answers it.
nlohmann::ordered_json phoneBackupRecord(const std::string& id, const std::string& ownerId,
                                         const std::string& sourceKind = "album");

}  // namespace lk::fakes
