#pragma once

// The demo NAS's shared folder for `make run`: a branded, watermarked album link with
// the fixed token kDemoAlbumToken (open it at the route "/s/demo-album"), holding
// pictures with thumbnails and web copies, a subfolder and a video.

namespace lk::fakes {

class FakeNas;

inline constexpr char kDemoAlbumToken[] = "demo-album";

void seedDemoAlbumShare(FakeNas& nas);

}  // namespace lk::fakes
