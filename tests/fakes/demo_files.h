#pragma once

#include <cstdint>
#include <string>

namespace lk::fakes {

class FakeNas;

// The demo account's files on a fake NAS (the fake-nas tool's seed): two drives, a few
// folders, photos, a PDF and a short video, all made here (no file is read).
void seedDemoFiles(FakeNas& nas);

// The made files themselves: an RGB gradient PNG, a one-page PDF with a line of text,
// and an uncompressed AVI of `frames` gradient frames.
std::string demoPng(int width, int height, uint8_t r, uint8_t g, uint8_t b);
std::string demoPdf(const std::string& line);
std::string demoAvi(int width, int height, int frames);

}  // namespace lk::fakes
