#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace lk {

// The library or one of its required exports could not be bound.
class P2PBindError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An export answered with something other than the JSON object it promises.
class P2PResultError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The peer-to-peer library's exports, bound from the shared library at run time. The
// library is never unloaded: its own threads outlive every call. Binding again gives
// the loader's one loaded copy, so its session registry is shared by every caller.
class P2PFfi {
public:
  static constexpr const char* kFileName = "liblarkspenp2p.so";

  using PingFn = char* (*)();
  using FreeFn = void (*)(char*);
  using ConnectFn = char* (*)(const char*);
  using CloseFn = void (*)();
  using CloseForFn = void (*)(const char*);
  using ProbeNatFn = char* (*)();
  using HandoffFn = char* (*)(const char*, const char*, std::int64_t);

  // The library beside the running executable (its real path, "../lib/"), else the
  // bare file name for the loader's search path. Never the working folder.
  static QString defaultLibraryPath();
  // Opens `path` (the default when empty) and looks up the exports; throws
  // P2PBindError with the loader's text when the file or a required export is missing.
  static P2PFfi load(const QString& path);

  bool hasProbeNat() const { return probeNat_ != nullptr; }
  bool hasHandoff() const { return handoff_ != nullptr; }

  // Each call copies its texts into C strings for the duration of the call and gives
  // every returned text back to the library; a result that is not a JSON object
  // throws P2PResultError.
  QJsonObject connect(const QByteArray& configJson) const;
  void close() const;
  void closeFor(const QString& key) const;
  QJsonObject probeNat() const;  // requires hasProbeNat()
  QJsonObject handoff(const QString& key, const QString& fileId, std::int64_t expirySeconds) const;  // hasHandoff()

private:
  P2PFfi() = default;
  QJsonObject takeResult(char* result) const;

  FreeFn free_ = nullptr;
  ConnectFn connect_ = nullptr;
  CloseFn close_ = nullptr;
  CloseForFn closeFor_ = nullptr;
  ProbeNatFn probeNat_ = nullptr;
  HandoffFn handoff_ = nullptr;
};

}  // namespace lk
