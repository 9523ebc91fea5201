// The PDF block cache's sidecar read back from a folder of the open cache: the first
// byte picks the file's size and how the folder is laid out (plain files, the sidecar
// or the partial copy a link to a file outside, or a folder), the rest is the sidecar.
// A sidecar that is not exactly one of this version gives none (the cache starts a new
// folder); nothing outside the folder is ever taken; an accepted one is a bitmap of
// the file's blocks that the writer's own text gives back.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "features/pdf/cache/pdf_block_cache.h"
#include "support/fuzz_support.h"

namespace {

bool write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool sizedPart(const QString& path, qint64 size) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.resize(size);  // sparse
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const qint64 sizes[] = {1, 5, lk::kPdfBlockBytes, 1'300'000, 3 * lk::kPdfBlockBytes + 7};
  const qint64 fileSize = sizes[data[0] % 5];
  const int layout = (data[0] / 5) % 4;  // 0 plain, 1 sidecar link, 2 part link, 3 sidecar a folder
  const int blockCount = int((fileSize + lk::kPdfBlockBytes - 1) / lk::kPdfBlockBytes);
  const QString marker = QStringLiteral("sum:9f86d081");
  const QByteArray sidecar = lk::fuzz::bytesOf(data + 1, size - 1);

  QTemporaryDir root(QStringLiteral("/tmp/fz-pdfsidecar-XXXXXX"));
  if (!root.isValid()) return 0;
  const QString folder = root.path() + QStringLiteral("/entry");
  const QString outside = root.path() + QStringLiteral("/outside");
  QDir().mkpath(folder);
  QDir().mkpath(outside);
  const QString sidecarPath = folder + QStringLiteral("/document.pdf.blocks");
  const QString partPath = folder + QStringLiteral("/document.pdf.part");
  bool ok = true;
  switch (layout) {
    case 1:
      ok = write(outside + QStringLiteral("/blocks"), sidecar) &&
           QFile::link(outside + QStringLiteral("/blocks"), sidecarPath) && sizedPart(partPath, fileSize);
      break;
    case 2:
      ok = write(sidecarPath, sidecar) && sizedPart(outside + QStringLiteral("/part"), fileSize) &&
           QFile::link(outside + QStringLiteral("/part"), partPath);
      break;
    case 3:
      ok = QDir().mkpath(sidecarPath) && sizedPart(partPath, fileSize);
      break;
    default:
      ok = write(sidecarPath, sidecar) && sizedPart(partPath, fileSize);
  }
  if (!ok) return 0;

  const std::optional<QByteArray> bitmap = lk::readPdfSidecar(folder, marker, fileSize, blockCount);
  if (!bitmap) return 0;
  if (layout != 0) std::abort();  // taken through a link, or from a folder
  if (bitmap->size() != blockCount) std::abort();
  for (char present : *bitmap) {
    if (present != 0 && present != 1) std::abort();
  }
  // What the cache writes for that bitmap reads back as the same bitmap.
  if (!write(sidecarPath, lk::pdfSidecarText(marker, fileSize, *bitmap))) return 0;
  if (lk::readPdfSidecar(folder, marker, fileSize, blockCount) != bitmap) std::abort();
  return 0;
}
