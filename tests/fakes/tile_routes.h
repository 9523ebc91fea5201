#pragma once

// A slippy-map tile server on a FakeHttpServer: GET {prefix}/{z}/{x}/{y}.png answers a
// generated 256 x 256 PNG (its colour follows the tile), 404 outside the level's range.
// Every request is in the server's log with its path and User-Agent.

#include <string>

namespace lk::fakes {

class FakeHttpServer;

inline constexpr const char* kTilePrefix = "/tiles";

void installTileRoutes(FakeHttpServer& server, const std::string& prefix = kTilePrefix);
// A whole PNG of side x side pixels in one RGB colour, with a darker 1 px border.
std::string generatedTilePng(int side, unsigned char r, unsigned char g, unsigned char b);

}  // namespace lk::fakes
