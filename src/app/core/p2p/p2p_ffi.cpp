/*
 * Binds the peer-to-peer library at run time and wraps its C exports in Qt types. load() opens the
 * file and fills the function pointers, failing on a missing required export and leaving an
 * optional one null. Each call then passes its texts as temporary C strings, and the calls that
 * answer hand the returned text to takeResult(), which parses it and gives it back to the library.
 */
#include "core/p2p/p2p_ffi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <type_traits>

#include "core/utils/json/json_read.h"
// Declarations only: the library is opened at run time, never linked.
#include "larkspenp2p.h"

namespace lk {

// lookUp and lookUpRequired cast untyped addresses, which checks nothing; this stops the build
// when the header's signatures and the aliases differ.
static_assert(std::is_same_v<P2PFfi::PingFn, LkpPingFn> && std::is_same_v<P2PFfi::FreeFn, LkpFreeFn> &&
                  std::is_same_v<P2PFfi::ConnectFn, LkpConnectFn> && std::is_same_v<P2PFfi::CloseFn, LkpCloseFn> &&
                  std::is_same_v<P2PFfi::CloseForFn, LkpCloseForFn> &&
                  std::is_same_v<P2PFfi::ProbeNatFn, LkpProbeNATFn> && std::is_same_v<P2PFfi::HandoffFn, LkpHandoffFn>,
              "the bound exports must keep the library's C signatures");

namespace {

// A NUL-terminated UTF-8 copy from the system allocator, freed when it goes out of scope
// (also when the call or the decoding after it throws).
class CText {
public:
  explicit CText(const QByteArray& utf8) {
    // One byte more than the text, for the terminator: "abc" takes four. Empty text still gives a
    // valid one-byte string, not null.
    data_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(utf8.size()) + 1));
    if (!data_) throw std::bad_alloc();
    std::memcpy(data_, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    data_[utf8.size()] = '\0';
  }
  explicit CText(const QString& text) : CText(text.toUtf8()) {}
  ~CText() { std::free(data_); }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
  const char* get() const { return data_; }

private:
  char* data_ = nullptr;
};

QString loaderError(const char* fallback) {
  // dlerror() gives null when no error is pending, and reading it clears it, so this must run
  // before any other loader call.
  const char* text = dlerror();
  return QString::fromLocal8Bit(text ? text : fallback);
}

// For optional exports: a missing one gives null, which hasProbeNat() and hasHandoff() report.
template <typename F>
F lookUp(void* handle, const char* name) {
  dlerror();
  return reinterpret_cast<F>(dlsym(handle, name));
}

template <typename F>
F lookUpRequired(void* handle, const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    const QString text = loaderError("symbol not found");
    throw P2PBindError(text.toStdString());
  }
  return reinterpret_cast<F>(symbol);
}

}  // namespace

QString P2PFfi::defaultLibraryPath() {
  const QString fileName = QString::fromLatin1(kFileName);
  // The executable's real path, so a symlink to it does not move the search.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!exe.isEmpty()) {
    // An executable at /opt/app/bin/x looks in /opt/app/lib/.
    const QString candidate = QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../lib/") + fileName);
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  // Without a slash in the name, dlopen uses its own search path.
  return fileName;
}

P2PFfi P2PFfi::load(const QString& path) {
  const QString chosen = path.isEmpty() ? defaultLibraryPath() : path;
  const QByteArray file = QFile::encodeName(chosen);
  // Clears any older error, so that a failure below reports its own text.
  dlerror();
  // Kept open for the life of the process.
  void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails at
  // load and not in a later call.
  if (!handle) throw P2PBindError(loaderError("cannot open the library").toStdString());
  P2PFfi ffi;
  lookUpRequired<PingFn>(handle, "LkpPing");  // presence only
  ffi.free_ = lookUpRequired<FreeFn>(handle, "LkpFree");
  ffi.connect_ = lookUpRequired<ConnectFn>(handle, "LkpConnect");
  ffi.close_ = lookUpRequired<CloseFn>(handle, "LkpClose");
  ffi.closeFor_ = lookUpRequired<CloseForFn>(handle, "LkpCloseFor");
  ffi.probeNat_ = lookUp<ProbeNatFn>(handle, "LkpProbeNAT");
  ffi.handoff_ = lookUp<HandoffFn>(handle, "LkpHandoff");
  return ffi;
}

QJsonObject P2PFfi::takeResult(char* result) const {
  if (!result) throw P2PResultError("the library returned no text");
  // Given back to the library however the decoding below ends.
  struct Release {
    FreeFn free;
    char* text;
    ~Release() { free(text); }
  } release{free_, result};
  // A deep copy, measured up to the terminator. The release object above frees the original when
  // the function ends, by return or by throw.
  const QByteArray bytes(result, static_cast<qsizetype>(std::strlen(result)));
  QJsonValue document;
  try {
    document = json_read::parse(bytes);
  } catch (const JsonFormatError& e) {
    throw P2PResultError(std::string("the library's result is not JSON: ") + e.what());
  }
  // Arrays and bare values are valid JSON but are refused here.
  if (!document.isObject()) throw P2PResultError("the library's result is not a JSON object");
  return document.toObject();
}

QJsonObject P2PFfi::connect(const QByteArray& configJson) const {
  const CText config(configJson);
  return takeResult(connect_(config.get()));
}

void P2PFfi::close() const { close_(); }

void P2PFfi::closeFor(const QString& key) const {
  const CText text(key);
  closeFor_(text.get());
}

QJsonObject P2PFfi::probeNat() const { return takeResult(probeNat_()); }

QJsonObject P2PFfi::handoff(const QString& key, const QString& fileId, std::int64_t expirySeconds) const {
  // Both copies must be named locals: they have to outlive the call that reads their pointers.
  const CText keyText(key);
  const CText fileText(fileId);
  return takeResult(handoff_(keyText.get(), fileText.get(), expirySeconds));
}

}  // namespace lk
