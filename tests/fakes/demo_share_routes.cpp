#include "fakes/demo_share_routes.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "fakes/demo_files.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"

namespace lk::fakes {

namespace {

FakeSharedFile demoPicture(int n, const std::string& parent) {
  FakeSharedFile f;
  f.id = "demo-album-p" + std::to_string(n);
  f.name = "IMG_" + std::to_string(2400 + n) + ".png";
  f.mimeType = "image/png";
  f.parentId = parent;
  f.thumb = true;
  f.web = true;
  f.viewable = "image";
  const auto r = static_cast<uint8_t>(40 + (n * 53) % 190);
  const auto g = static_cast<uint8_t>(70 + (n * 31) % 150);
  const auto b = static_cast<uint8_t>(90 + (n * 17) % 140);
  f.thumbnailBytes = demoPng(200, 200, r, g, b);
  f.webBytes = demoPng(800, 600, r, g, b);
  f.content = demoPng(1600, 1200, r, g, b);
  f.capturedAt = "2025-06-" + std::to_string(10 + n % 18);
  return f;
}

}  // namespace

void seedDemoAlbumShare(FakeNas& nas) {
  installPublicShareRoutes(nas);
  {
    SharingState& st = sharingState(nas);
    std::lock_guard lock(st.mutex);
    if (st.studioName.empty()) st.studioName = "Lumen Studio";
  }
  FakePublicShare share;
  share.ownerId = "demo";
  share.fileId = "demo-album-root";
  share.fileName = "Summer wedding";
  share.token = kDemoAlbumToken;
  share.permission = "download";
  share.isDir = true;
  share.showBranding = true;
  share.watermark = true;
  for (int i = 0; i < 36; ++i) share.items.push_back(demoPicture(i, ""));
  FakeSharedFile ceremony;
  ceremony.id = "demo-album-ceremony";
  ceremony.name = "Ceremony";
  ceremony.mimeType = "inode/directory";
  ceremony.isDir = true;
  share.items.push_back(ceremony);
  for (int i = 36; i < 42; ++i) share.items.push_back(demoPicture(i, ceremony.id));
  FakeSharedFile clip;
  clip.id = "demo-album-clip";
  clip.name = "First dance.avi";
  clip.mimeType = "video/x-msvideo";
  clip.content = demoAvi(64, 48, 20);
  clip.viewable = "video";
  share.items.push_back(std::move(clip));
  addPublicShare(nas, std::move(share));
}

}  // namespace lk::fakes
