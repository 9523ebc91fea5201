/*
 * Seeds one public album share on a fake NAS, with generated pictures, a subfolder and a short
 * video. The share routes are installed first, then the studio name is set, and the share is built
 * locally and handed over complete. The items form a flat list in which parentId alone places a
 * picture inside the subfolder.
 */
#include "fakes/demo_share_routes.h"

#include <array>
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
  // Seven shades, each drawn once for the process: the tool starts in a moment (also
  // under the sanitizers) and each NAS holds a few megabytes, not hundreds.
  struct Shade {
    std::string thumbnail, web;
  };
  static const std::array<Shade, 7> shades = [] {
    std::array<Shade, 7> made;
    for (int k = 0; k < 7; ++k) {
      // The modulo keeps each channel within 8 bits: red runs from 40 to at most 229.
      const auto r = static_cast<uint8_t>(40 + (k * 53) % 190);
      const auto g = static_cast<uint8_t>(70 + (k * 31) % 150);
      const auto b = static_cast<uint8_t>(90 + (k * 17) % 140);
      made[size_t(k)] = Shade{demoPng(200, 200, r, g, b), demoPng(800, 600, r, g, b)};
    }
    return made;
  }();
  const Shade& shade = shades[size_t(n % 7)];
  f.thumbnailBytes = shade.thumbnail;
  f.webBytes = shade.web;
  f.content = shade.web;
  // The day stays between 10 and 27, so it needs no zero padding.
  f.capturedAt = "2025-06-" + std::to_string(10 + n % 18);
  return f;
}

}  // namespace

void seedDemoAlbumShare(FakeNas& nas) {
  installPublicShareRoutes(nas);
  {
    SharingState& st = sharingState(nas);
    std::lock_guard lock(st.mutex);
    // A name that is already set is kept.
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
  // Copied, not moved, because the loop below still reads its id.
  share.items.push_back(ceremony);
  // Numbering continues from 36 so that picture ids stay unique across both levels.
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
