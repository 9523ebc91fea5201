#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace lk {

// One network interface as the connectivity and discovery code sees it.
struct InterfaceInfo {
  enum class Type { ethernet, wifi, loopback, other };
  QString name;
  Type type = Type::other;
  bool upAndRunning = false;
  QStringList ipv4;  // dotted texts

  bool operator==(const InterfaceInfo&) const = default;
};

// Enumerates this computer's interfaces with their IPv4 addresses. May throw.
class NetworkInterfaces {
public:
  virtual ~NetworkInterfaces() = default;
  virtual QList<InterfaceInfo> list() = 0;
};

// QNetworkInterface.
class QtNetworkInterfaces final : public NetworkInterfaces {
public:
  QList<InterfaceInfo> list() override;
};

// A fixed list, for tests and test runs; `fail` makes list() throw.
class FixedNetworkInterfaces final : public NetworkInterfaces {
public:
  explicit FixedNetworkInterfaces(QList<InterfaceInfo> interfaces = {}) : interfaces_(std::move(interfaces)) {}
  QList<InterfaceInfo> list() override;
  void set(QList<InterfaceInfo> interfaces) { interfaces_ = std::move(interfaces); }
  void setFailing(bool fail) { fail_ = fail; }
  int calls() const { return calls_; }

private:
  QList<InterfaceInfo> interfaces_;
  bool fail_ = false;
  int calls_ = 0;
};

// The interfaces' private IPv4 addresses (no loopback, no link-local), sorted as
// text; any failure gives an empty list.
QStringList localPrivateIPv4Addresses(NetworkInterfaces& interfaces);

// The /24 prefixes of the private addresses, each once, in interface order. Throws
// when the interfaces cannot be listed.
QStringList localNetworkPrefixes(NetworkInterfaces& interfaces);

}  // namespace lk
