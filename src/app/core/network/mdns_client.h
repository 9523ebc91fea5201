#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace lk {

enum class MdnsRecordType : quint16 { A = 1, PTR = 12, TXT = 16, SRV = 33 };

inline size_t qHash(MdnsRecordType type, size_t seed = 0) noexcept { return ::qHash(static_cast<quint16>(type), seed); }

// One answer record; which fields are set depends on the type.
struct MdnsAnswer {
  QString name;  // the name that was asked for
  MdnsRecordType type = MdnsRecordType::A;
  QString target;    // PTR: the instance name; SRV: the target host
  quint16 port = 0;  // SRV
  QString text;      // TXT: the strings joined by line feeds
  QString address;   // A: dotted IPv4

  bool operator==(const MdnsAnswer&) const = default;
};

// The mDNS / DNS-SD client the scanner needs. Each lookup sends one query and gives
// the answers that arrived within its 1-second window (or as soon as `maxAnswers`
// have arrived, when it is above 0). start() and lookup() throw on failure.
class MdnsClient {
public:
  static constexpr qint64 kLookupWindowMs = 1'000;

  virtual ~MdnsClient() = default;
  virtual QCoro::Task<void> start() = 0;
  virtual QCoro::Task<QList<MdnsAnswer>> lookup(QString name, MdnsRecordType type, int maxAnswers = 0) = 0;
  virtual void stop() = 0;
};

using MdnsClientFactory = std::function<std::unique_ptr<MdnsClient>()>;

}  // namespace lk
