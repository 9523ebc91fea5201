// The application's SHA-256 (core/utils/sha256.h) over 256 MiB in 1 MiB pieces, as the
// uploader feeds it, against libcrypto's EVP SHA-256 of the same bytes in one call on
// one core. Nettle's and Qt's own SHA-256 of the same bytes are reported beside it:
// the two libraries the hash could be built on, and the hash it replaced.
#include <QByteArray>
#include <QCryptographicHash>

#include <nettle/sha2.h>
#include <openssl/evp.h>

#include "bench_support.h"
#include "core/utils/sha256.h"

namespace {

constexpr qsizetype kPiece = 1 << 20;
constexpr int kPieces = 256;

QByteArray pattern() {
  QByteArray bytes(kPiece, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  return bytes;
}

void BM_Sha256VersusLibcrypto(benchmark::State& state) {
  const QByteArray piece = pattern();
  QByteArray all;
  for (int i = 0; i < kPieces; ++i) all.append(piece);
  QByteArray ours;
  QByteArray reference(EVP_MAX_MD_SIZE, Qt::Uninitialized);
  lk::bench::reportRatio(
      state,
      [&] {
        lk::Sha256 sha;
        for (int i = 0; i < kPieces; ++i) sha.addData(piece);
        ours = sha.result();
      },
      [&] {
        unsigned int length = 0;
        EVP_Digest(all.constData(), static_cast<size_t>(all.size()), reinterpret_cast<unsigned char*>(reference.data()),
                   &length, EVP_sha256(), nullptr);
        reference.truncate(length);
      });
  const double nettle = lk::bench::secondsPerCall([&] {
    sha256_ctx context;
    sha256_init(&context);
    for (int i = 0; i < kPieces; ++i)
      sha256_update(&context, static_cast<size_t>(piece.size()), reinterpret_cast<const uint8_t*>(piece.constData()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    benchmark::DoNotOptimize(digest);
  });
  const double qt = lk::bench::secondsPerCall([&] {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < kPieces; ++i) hash.addData(piece);
    benchmark::DoNotOptimize(hash.result());
  });
  const double mib = kPieces * (kPiece / 1048576.0);
  const double refSeconds = state.counters["reference_us"] / 1e6;
  state.counters["throughput_ratio"] = state.counters["ratio"] > 0 ? 1.0 / state.counters["ratio"] : 0;
  state.counters["ours_mib_s"] = mib / (state.counters["ours_us"] / 1e6);
  state.counters["libcrypto_mib_s"] = mib / refSeconds;
  state.counters["nettle_mib_s"] = mib / nettle;
  state.counters["qt_mib_s"] = mib / qt;
  if (ours != reference) state.SkipWithError("the digests differ");
}
BENCHMARK(BM_Sha256VersusLibcrypto)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
