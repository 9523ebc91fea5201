// One log line through the redaction: as UTF-8 (even first byte) or as raw UTF-16
// code units, lone surrogates included (odd first byte). No call may take long: a
// pattern that backtracks without bound shows as a line over kBound, which is generous
// (a 64 KiB line takes a few milliseconds even under the sanitizers). A masked line
// is masked again when the log is read back, so masking must not change masked text.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/bugreport/redaction.h"
#include "support/fuzz_support.h"

namespace {

constexpr auto kBound = std::chrono::milliseconds(100);
#ifdef LK_FUZZ_ENGINE
constexpr bool kFuzzEngine = true;
#else
constexpr bool kFuzzEngine = false;
#endif

template <typename F>
QString timed(F&& call, const char* what) {
  const auto start = std::chrono::steady_clock::now();
  QString out = call();
  const auto took = std::chrono::steady_clock::now() - start;
  // Only under the fuzzer: a replay in the test suite asserts no timing.
  if (kFuzzEngine && took > kBound) {
    std::fprintf(stderr, "%s took %lld ms\n", what,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::abort();
  }
  return out;
}

void expectSame(const QString& again, const QString& once, const char* what) {
  if (again == once) return;
  std::fprintf(stderr, "%s changed masked text:\n%s\n%s\n", what, qPrintable(once), qPrintable(again));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool utf16 = data[0] & 1;
  QString text;
  if (utf16) {
    text = QString(reinterpret_cast<const QChar*>(data + 1), static_cast<qsizetype>((size - 1) / 2));
  } else {
    text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  }
  const QString masked = timed([&] { return lk::redactSecrets(text); }, "redactSecrets");
  // The whole line masked is the engine giving up, which a short line never makes it do
  // (a pattern that does not compile does, on every line).
  const QString whole = QStringLiteral("[REDACTED]");
  if (text.size() < 1024 && text != whole && (masked == whole || lk::maskSecretPathSegments(text) == whole)) {
    std::fprintf(stderr, "the engine failed on a short line\n");
    std::abort();
  }
  expectSame(timed([&] { return lk::redactSecrets(masked); }, "redactSecrets again"), masked, "redactSecrets");
  const QString links = timed([&] { return lk::maskSecretPathSegments(text); }, "maskSecretPathSegments");
  expectSame(timed([&] { return lk::maskSecretPathSegments(links); }, "maskSecretPathSegments again"), links,
             "maskSecretPathSegments");
  // The link masks run last inside redactSecrets: they find nothing left in its output.
  expectSame(lk::maskSecretPathSegments(masked), masked, "maskSecretPathSegments after redactSecrets");
  return 0;
}
