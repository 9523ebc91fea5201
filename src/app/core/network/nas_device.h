#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace lk {

enum class NasPlatform { desktop, pi };

// A missing text counts as "desktop"; any text containing "pi" (in any case) is pi.
NasPlatform nasPlatformFromText(const std::optional<QString>& text);

struct NasDeviceChanges;

// A NAS that a discovery path found.
struct NasDevice {
  QString id;  // never empty in a record produced by discovery
  QString name;
  QString ip;  // the host it answered on
  int port = 0;
  NasPlatform platform = NasPlatform::desktop;
  bool claimed = false;  // it reports an owner
  bool online = false;   // it answered now
  std::optional<QDateTime> claimedAt;
  std::optional<QString> claimedBy;
  std::optional<QString> lanIp;  // its own LAN address, from its claim information

  bool operator==(const NasDevice&) const = default;

  // Absent changes keep the current values; platform, claimed and online are kept.
  NasDevice copyWith(const NasDeviceChanges& changes) const;
};

struct NasDeviceChanges {
  std::optional<QString> id;
  std::optional<QString> name;
  std::optional<QString> ip;
  std::optional<int> port;
  std::optional<QDateTime> claimedAt;
  std::optional<QString> claimedBy;
  std::optional<QString> lanIp;
};

// The ports a NAS serves its API on.
inline constexpr int kFirstNasPort = 7070;
inline constexpr int kLastNasPort = 7079;

// The candidate ports in the order to try: a preferred port inside 7070-7079 first,
// then the others ascending.
QList<int> nasPortCandidates(std::optional<int> preferred = std::nullopt);

// Reads a decoded device-information answer. None when it carries no device id
// (not a NAS); throws JsonFormatError when a field has the wrong type.
std::optional<NasDevice> nasDeviceFromInfo(const QJsonObject& info, const QString& fallbackName, const QString& host,
                                           int port);
// What a claim-information answer changes of a device found otherwise: the claim's
// time and owner and the NAS's own LAN address. Throws JsonFormatError for a mistyped
// field.
NasDeviceChanges claimInfoChanges(const QJsonObject& claimInfo);

// Where this computer's own NAS service is looked for: 127.0.0.1 on the NAS ports
// unless the composition root is told otherwise (tests name ports of their own).
struct LocalNasEndpoint {
  QString host = QStringLiteral("127.0.0.1");
  QList<int> ports = nasPortCandidates();

  // Nothing to probe: a test run that names no ports of its own.
  static LocalNasEndpoint none() { return {QStringLiteral("127.0.0.1"), {}}; }
  // A remembered port first (when it is one of ours), then the others in order.
  QList<int> candidates(std::optional<int> preferred) const;
  // The base URL at the remembered port, else at the first one; empty without ports.
  QString baseUrlFor(std::optional<int> port) const;
  bool operator==(const LocalNasEndpoint&) const = default;
};

// Fallback names of devices without a name of their own.
inline constexpr const char* kThisComputerName = "This computer";
inline constexpr const char* kLanNasName = "Larkspen NAS";

}  // namespace lk
