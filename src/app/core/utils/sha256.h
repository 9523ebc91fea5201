#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

struct evp_md_ctx_st;

namespace lk {

// The application's one SHA-256: libcrypto's, which uses the CPU's SHA instructions
// where there are any (Qt's own hash does not, and runs at a tenth of the speed).
// Incremental: addData() any number of times, then result() or hexResult(), which
// also start it over. Not shared between threads at once.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void addData(QByteArrayView bytes);
  // The 32-byte digest of what was added since the last result, and a fresh start.
  QByteArray result();
  // The same in lower-case hex (64 characters).
  QByteArray hexResult();
  void reset();

  static QByteArray hash(QByteArrayView bytes);
  static QByteArray hashHex(QByteArrayView bytes);
  // The lower-case hex digest of what is left to read from an open file, read as a
  // stream in blocks of one buffer per thread; none when a read fails (errno says why).
  // The caller opens and closes the file.
  static std::optional<QByteArray> hashHexOfFile(int fd);

private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace lk
