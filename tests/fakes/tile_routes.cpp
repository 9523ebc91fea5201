/*
 * Builds PNG files byte by byte, with no image or compression library, and serves them as map
 * tiles. generatedTilePng lays out the pixels, storedZlib wraps them in a zlib stream, and
 * putChunk frames each piece with its length and CRC. The route checks all three path parts before
 * it generates an image, and takes the colour from them alone, so one path gives the same bytes
 * each time.
 */
#include "tile_routes.h"

#include <boost/crc.hpp>

#include <charconv>
#include <cstdint>

#include "fake_http_server.h"

namespace lk::fakes {

namespace {

void putBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

void putChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the CRC covers type and data together. IEND therefore
  // has length 0 but still a CRC over its four type bytes.
  putBe32(out, uint32_t(data.size()));
  std::string body(type, 4);
  body += data;
  boost::crc_32_type crc;
  crc.process_bytes(body.data(), body.size());
  out += body;
  putBe32(out, crc.checksum());
}

// zlib with stored (uncompressed) deflate blocks.
std::string storedZlib(const std::string& raw) {
  std::string out("\x78\x01", 2);
  size_t pos = 0;
  uint32_t a = 1, b = 0;
  for (const unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes, so a 256 pixel tile (256 * 769 = 196864 bytes) takes
  // three full blocks and a last one of 259. The loop tests at the end so that empty input still
  // gets its one final block.
  do {
    const size_t len = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + len == raw.size();
    out.push_back(char(last ? 1 : 0));
    out.push_back(char(len & 0xff));
    out.push_back(char(len >> 8));
    // The length is repeated with its bits inverted, low byte first, as the format requires.
    out.push_back(char(~len & 0xff));
    out.push_back(char((~len >> 8) & 0xff));
    out.append(raw, pos, len);
    pos += len;
  } while (pos < raw.size());
  putBe32(out, (b << 16) | a);
  return out;
}

// The whole text must be a number, so "12a" and "" fail. A minus sign passes, which is why the
// route tests for negatives itself.
bool parseInt(const std::string& s, int& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string generatedTilePng(int side, unsigned char r, unsigned char g, unsigned char b) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  putBe32(header, uint32_t(side));
  putBe32(header, uint32_t(side));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  putChunk(png, "IHDR", header);
  std::string raw;
  raw.reserve(size_t(side) * (size_t(side) * 3 + 1));
  for (int y = 0; y < side; ++y) {
    // Each row starts with filter type 0 (none), the extra byte per row in the reserve above.
    raw.push_back('\0');
    for (int x = 0; x < side; ++x) {
      const bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
      raw.push_back(char(edge ? r / 2 : r));
      raw.push_back(char(edge ? g / 2 : g));
      raw.push_back(char(edge ? b / 2 : b));
    }
  }
  putChunk(png, "IDAT", storedZlib(raw));
  putChunk(png, "IEND", {});
  return png;
}

void installTileRoutes(FakeHttpServer& server, const std::string& prefix) {
  server.route("GET", prefix + "/{z}/{x}/{file}", [](const HttpRequest& req) {
    const std::string& file = req.params.at("file");
    int z = 0, x = 0, y = 0;
    const bool png = file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0;
    // The order matters: z is known to be 0 to 19 before it is used as a shift count. At z = 1, x
    // and y may be 0 or 1.
    if (!png || !parseInt(req.params.at("z"), z) || !parseInt(req.params.at("x"), x) ||
        !parseInt(file.substr(0, file.size() - 4), y) || z < 0 || z > 19 || x < 0 || y < 0 || x >= (1 << z) ||
        y >= (1 << z))
      return HttpResponse::text(404, "no such tile");
    // Neighbouring tiles differ in shade so a screenshot shows the grid.
    const auto r = static_cast<unsigned char>(200 + (x % 2) * 30);
    const auto g = static_cast<unsigned char>(215 + (y % 2) * 25);
    const auto b = static_cast<unsigned char>(190 + (z % 3) * 20);
    return HttpResponse::text(200, generatedTilePng(256, r, g, b), "image/png");
  });
}

}  // namespace lk::fakes
