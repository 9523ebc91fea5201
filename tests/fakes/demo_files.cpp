/*
 * Builds small PNG, PDF and AVI files byte by byte in memory and fills a fake NAS with them. The
 * integer, checksum and chunk helpers assemble the containers, and one gradient function colours
 * both the pictures and the video frames. The seed step first sets up drives and their roots, then
 * adds folders and files, then stores thumbnails, and finally registers media items over the same
 * files. Those layers are tied together only by matching ids and checksum strings, so a change to
 * one has to be repeated in the others.
 */
#include "fakes/demo_files.h"

#include <array>
#include <vector>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/file_routes.h"
#include "fakes/media_routes.h"

namespace lk::fakes {

namespace {

// Most significant byte first, as PNG fields and the zlib trailer require: 320 is written as 00 00
// 01 40.
void put32be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Least significant byte first, as RIFF requires: 320 is written as 40 01 00 00.
void put32le(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put16le(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

// The CRC-32 that PNG uses, in its bit-reversed form. The table is filled once, on the first call,
// and then handles a whole byte per step instead of a bit.
uint32_t crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (unsigned char byte : data) c = table[(c ^ byte) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// The checksum that ends a zlib stream. Both sums stay below 65521, so each fits 16 bits of the
// result. For the single byte "a" (97) both become 98, giving 0x00620062. Reading the bytes as
// unsigned matters, since negative values would spoil the sums.
uint32_t adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The length counts the body alone, while the CRC covers the type and the body. An empty chunk
// such as IEND therefore still takes 12 bytes.
void chunk(std::string& png, const char* type, const std::string& body) {
  put32be(png, static_cast<uint32_t>(body.size()));
  std::string typed = std::string(type, 4) + body;
  png += typed;
  put32be(png, crc32(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlibStored(const std::string& raw) {
  // Header bytes for deflate with a 32 KB window. Read as one big-endian number, 0x7801, they must
  // be a multiple of 31, so neither can be changed alone.
  std::string out = "\x78\x01";
  size_t at = 0;
  // The loop runs at least once, so empty input still produces the final block that a valid stream
  // needs.
  do {
    // A stored block has a 16-bit length, so longer data is split. A 320x240 picture has 240 * 961
    // = 230640 raw bytes and takes four blocks, the last with 34035.
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    put16le(out, static_cast<uint16_t>(n));
    // The length is repeated with its bits inverted, which decoders check before they copy the
    // block.
    put16le(out, static_cast<uint16_t>(~n));
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  put32be(out, adler32(raw));
  return out;
}

// One gradient pixel: the colour fading from the top-left corner.
std::array<uint8_t, 3> shade(int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b, int phase = 0) {
  // t runs from 0 at the top-left to 255 at the bottom-right when phase is 0, so the last pixel is
  // (85, 127, 255) whatever the base colour. The max calls avoid dividing by zero for a picture
  // one pixel wide or high, and the modulo wraps t once a phase pushes it past 255.
  const int t = (x * 255 / std::max(1, width - 1) + y * 255 / std::max(1, height - 1) + phase) / 2 % 256;
  return {static_cast<uint8_t>(r * (255 - t) / 255 + t / 3), static_cast<uint8_t>(g * (255 - t) / 255 + t / 2),
          static_cast<uint8_t>(b * (255 - t) / 255 + t)};
}

// The size field leaves out the padding byte, which is there only so that the next chunk starts at
// an even offset.
std::string riff(const char* id, const std::string& body) {
  std::string out(id, 4);
  put32le(out, static_cast<uint32_t>(body.size()));
  out += body;
  if (body.size() % 2) out.push_back('\0');
  return out;
}

std::string list(const char* type, const std::string& body) { return riff("LIST", std::string(type, 4) + body); }

}  // namespace

std::string demoPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32be(header, static_cast<uint32_t>(width));
  put32be(header, static_cast<uint32_t>(height));
  // The length is given explicitly because the bytes include zeros, at which a plain C string
  // would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", header);
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    // Each row starts with its filter type. 0 means the pixels follow unfiltered, and it is the 1
    // in the reserved row size.
    raw.push_back('\0');
    for (int x = 0; x < width; ++x)
      for (uint8_t c : shade(x, y, width, height, r, g, b)) raw.push_back(static_cast<char>(c));
  }
  chunk(png, "IDAT", zlibStored(raw));
  chunk(png, "IEND", "");
  return png;
}

std::string demoPdf(const std::string& line) {
  const std::string text = "BT /F1 24 Tf 72 720 Td (" + line + ") Tj ET";
  // An object's number is its position here plus one, and references such as "4 0 R" are written
  // out by hand, so inserting or reordering objects means renumbering them.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
      ">> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because the cross-reference table must point at its
    // first byte.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the objects because entry 0, the head of the free list, is always
  // listed.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char row[24];
    // Every row must be exactly 20 bytes, including the space before the newline, since readers
    // find a row by multiplying. The buffer also has room for the terminator.
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
    pdf += row;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string demoAvi(int width, int height, int frames) {
  // AVI rows are padded to a multiple of four bytes: a width of 64 gives 192 as it is, a width of
  // 50 gives 150 and becomes 152.
  const uint32_t rowBytes = static_cast<uint32_t>((width * 3 + 3) & ~3);
  const uint32_t frameBytes = rowBytes * static_cast<uint32_t>(height);
  std::string avih;
  // The main header starts with 100000 microseconds per frame, so 10 frames a second, which is why
  // the byte rate is ten frames' worth. The flag 0x10 announces the index written at the end.
  for (uint32_t v : {100000u, frameBytes * 10, 0u, 0x10u, static_cast<uint32_t>(frames), 0u, 1u, frameBytes,
                     static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0u, 0u, 0u, 0u})
    put32le(avih, v);
  std::string strh = "vids";
  put32le(strh, 0);  // uncompressed
  // Rate 10 over scale 1 repeats the 10 frames a second of the main header, so the two have to
  // change together.
  for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, static_cast<uint32_t>(frames), frameBytes, 0xffffffffu, 0u})
    put32le(strh, v);
  put16le(strh, 0);
  put16le(strh, 0);
  put16le(strh, static_cast<uint16_t>(width));
  put16le(strh, static_cast<uint16_t>(height));
  std::string strf;  // BITMAPINFOHEADER
  // The positive height tells players that rows are stored from the bottom up, which the pixel
  // loop below follows.
  for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) put32le(strf, v);
  put16le(strf, 1);
  put16le(strf, 24);
  for (uint32_t v : {0u, frameBytes, 0u, 0u, 0u, 0u}) put32le(strf, v);
  const std::string hdrl = list("hdrl", riff("avih", avih) + list("strl", riff("strh", strh) + riff("strf", strf)));

  std::string movi;
  std::string index;
  for (int f = 0; f < frames; ++f) {
    std::string pixels;
    pixels.reserve(frameBytes);
    for (int y = height - 1; y >= 0; --y) {  // bottom-up BGR rows
      for (int x = 0; x < width; ++x) {
        // Each frame adds 24 to the phase, which moves the gradient by 12 steps and makes the
        // motion visible.
        const auto c = shade(x, y, width, height, 40, 90, 200, f * 24);
        pixels.push_back(static_cast<char>(c[2]));
        pixels.push_back(static_cast<char>(c[1]));
        pixels.push_back(static_cast<char>(c[0]));
      }
      pixels.append(rowBytes - static_cast<uint32_t>(width) * 3, '\0');
    }
    index += "00db";
    put32le(index, 0x10);  // key frame
    // Offsets count from the "movi" tag, hence the 4, and must be taken before the frame is
    // appended. At 64x48 a frame is 9216 bytes plus an 8-byte chunk header, so the entries read 4,
    // 9228 and so on.
    put32le(index, static_cast<uint32_t>(4 + movi.size()));
    put32le(index, frameBytes);
    movi += riff("00db", pixels);
  }
  return riff("RIFF", "AVI " + hdrl + list("movi", movi) + riff("idx1", index));
}

void seedDemoFiles(FakeNas& nas) {
  nas.withState([](NasState& s) {
    s.drives = {
        {.id = "main", .name = "", .totalBytes = 4'000'000'000'000, .usedBytes = 1'250'000'000'000, .label = "Main"},
        {.id = "backup",
         .name = "",
         .totalBytes = 2'000'000'000'000,
         .usedBytes = 300'000'000'000,
         .label = "Backup",
         .isRemovable = true}};
  });
  const std::string root = kDefaultRootId;
  // The default root is the main drive's: the drives page opens it by that drive id.
  addDriveRoot(nas, "main", root);
  addDriveRoot(nas, "backup", "backup-top");
  auto folder = [&nas](const char* id, const char* name, const std::string& parent, const char* drive = "") {
    putEntry(nas, {.id = id, .name = name, .parentId = parent, .isDir = true, .driveId = drive});
  };
  // Every file is indexed, so pictures and videos ask for their thumbnails.
  auto file = [&nas](const char* id, const char* name, const std::string& parent, const char* mime,
                     const std::string& content, const char* drive = "") {
    // The size comes from the real content, and the checksum is the id plus "-1", the same string
    // the media items below spell out, as in "demo-lake-1".
    putEntry(nas,
             {.id = id,
              .name = name,
              .parentId = parent,
              .sizeBytes = static_cast<int64_t>(content.size()),
              .driveId = drive,
              .mimeType = mime,
              .checksum = std::string(id) + "-1"},
             content);
  };
  folder("demo-photos", "Photos", root);
  folder("demo-documents", "Documents", root);
  folder("demo-videos", "Videos", root);
  folder("demo-trips", "Trips", "demo-photos");
  file("demo-lake", "lake.png", "demo-photos", "image/png", demoPng(320, 240, 30, 120, 200));
  file("demo-forest", "forest.png", "demo-photos", "image/png", demoPng(320, 240, 20, 150, 60));
  file("demo-sunset", "sunset.png", "demo-trips", "image/png", demoPng(320, 240, 230, 110, 40));
  file("demo-report", "Annual report.pdf", "demo-documents", "application/pdf",
       demoPdf("Larkspen demo: annual report"));
  file("demo-notes", "notes.txt", "demo-documents", "text/plain", "Shopping: milk, bread, apples.\n");
  file("demo-clip", "clip.avi", "demo-videos", "video/x-msvideo", demoAvi(64, 48, 20));
  file("demo-readme", "Welcome.txt", root, "text/plain", "Welcome to the Larkspen demo NAS.\n");
  // Pictures and the clip have thumbnails, as a NAS renders them.
  auto thumbnail = [&nas](const char* id, const char* mime, std::string content, std::string picture) {
    // Stored under the id of an entry that already exists, this adds the picture served as its
    // thumbnail and supplies the full content again.
    FakeFile f;
    f.content = std::move(content);
    f.contentType = mime;
    f.thumbnail = std::move(picture);
    f.thumbnailType = "image/png";
    putFile(nas, id, std::move(f));
  };
  // The content arguments repeat those given to the entries above, so change a colour or size in
  // both places.
  thumbnail("demo-lake", "image/png", demoPng(320, 240, 30, 120, 200), demoPng(320, 240, 30, 120, 200));
  thumbnail("demo-forest", "image/png", demoPng(320, 240, 20, 150, 60), demoPng(320, 240, 20, 150, 60));
  thumbnail("demo-sunset", "image/png", demoPng(320, 240, 230, 110, 40), demoPng(320, 240, 230, 110, 40));
  // The thumbnail uses the base colour of the clip's frames, so it looks like the first one.
  thumbnail("demo-clip", "video/x-msvideo", demoAvi(64, 48, 20), demoPng(320, 240, 40, 90, 200));
  // Entries on the second drive hang below its own root and name the drive explicitly.
  folder("demo-archive", "Archive 2023", "backup-top", "backup");
  file("demo-old", "old-photo.png", "demo-archive", "image/png", demoPng(160, 120, 120, 80, 160), "backup");

  // The media library over the same files: the photos and the clip on the timeline, two
  // of the photos with a place, the photo folders as media folders.
  installMediaRoutes(nas);
  // Media folders reuse the ids of the file folders, and the items refer to them through folderId.
  putMediaFolder(nas, {.id = "demo-photos", .name = "Photos", .path = "/Photos", .driveLabel = "Main"});
  putMediaFolder(nas, {.id = "demo-trips", .name = "Trips", .path = "/Photos/Trips", .driveLabel = "Main"});
  putMediaItem(nas, {.id = "demo-lake",
                     .name = "lake.png",
                     .mimeType = "image/png",
                     .capturedAt = "2024-03-07T09:12:00Z",
                     .folderId = "demo-photos",
                     .lat = 46.45,
                     .lon = 8.12,
                     .checksum = "demo-lake-1"});
  putMediaItem(nas, {.id = "demo-forest",
                     .name = "forest.png",
                     .mimeType = "image/png",
                     .capturedAt = "2024-03-06T16:40:00Z",
                     .folderId = "demo-photos",
                     .lat = 47.37,
                     .lon = 8.54,
                     .checksum = "demo-forest-1"});
  // No latitude or longitude is set, which makes this the photo without a place.
  putMediaItem(nas, {.id = "demo-sunset",
                     .name = "sunset.png",
                     .mimeType = "image/png",
                     .capturedAt = "2023-08-14T19:05:00Z",
                     .folderId = "demo-trips",
                     .checksum = "demo-sunset-1"});
  putMediaItem(nas, {.id = "demo-clip", .name = "clip.avi", .mimeType = "video/x-msvideo", .checksum = "demo-clip-1"});
}

}  // namespace lk::fakes
