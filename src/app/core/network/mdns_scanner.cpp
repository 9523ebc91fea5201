/*
 * Discovers NAS devices with a single browse over DNS-SD. A PTR lookup lists the instances; each
 * is then resolved through SRV, TXT and the address of the SRV host, and its TXT keys fill the
 * device. A failed lookup counts as a missing answer, so it shortens the list instead of ending in
 * an error. The client lives for one scan, and the result holds one device per id.
 */
#include "core/network/mdns_scanner.h"

#include <QRegularExpression>

#include <exception>
#include <optional>

#include "core/bugreport/programming_error.h"

namespace lk {
namespace {

QCoro::Task<std::optional<MdnsAnswer>> firstAnswer(MdnsClient& client, QString name, MdnsRecordType type) {
  try {
    // One answer is enough, so the limit of 1 ends the lookup at the first arrival instead of
    // after the full window.
    const QList<MdnsAnswer> answers = co_await client.lookup(std::move(name), type, 1);
    if (!answers.isEmpty()) co_return answers.first();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    // a failed lookup counts as a missing answer
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<NasDevice>> resolveInstance(MdnsClient& client, QString instance) {
  const auto srv = co_await firstAnswer(client, instance, MdnsRecordType::SRV);
  const auto txt = co_await firstAnswer(client, instance, MdnsRecordType::TXT);
  std::optional<MdnsAnswer> address;
  if (srv) address = co_await firstAnswer(client, srv->target, MdnsRecordType::A);
  // srv needs no test of its own: without it no address was looked up, so address is empty too,
  // and srv->port below is reached only with an SRV answer.
  if (!txt || !address || address->address.isEmpty()) co_return std::nullopt;

  const QHash<QString, QString> keys = MdnsScanner::parseTxt(txt->text);
  const QString id = keys.value(QString::fromLatin1("device_id"));
  if (id.isEmpty()) co_return std::nullopt;
  // contains() keeps an explicitly empty name: "name=" gives an empty name, and the default
  // applies only when the key is missing.
  const QString name = keys.contains(QString::fromLatin1("name")) ? keys.value(QString::fromLatin1("name"))
                                                                  : QString::fromLatin1(kLanNasName);
  const auto platformIt = keys.constFind(QString::fromLatin1("platform"));
  const std::optional<QString> platform =
      platformIt == keys.constEnd() ? std::nullopt : std::optional<QString>(*platformIt);
  const QString status = keys.value(QString::fromLatin1("status"), QString::fromLatin1("unclaimed"));

  NasDevice device;
  device.id = id;
  device.name = name;
  device.ip = address->address;
  device.port = srv->port;
  device.platform = nasPlatformFromText(platform);
  // The comparison is case-sensitive, so "ACTIVE" does not count as claimed.
  device.claimed = status == QLatin1String("active");
  device.online = true;
  co_return device;
}

}  // namespace

QHash<QString, QString> MdnsScanner::parseTxt(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[\\n\\r\\t,;]"));
  QHash<QString, QString> out;
  for (const QString& piece : text.split(separators)) {
    const qsizetype eq = piece.indexOf(u'=');
    if (eq < 0) continue;
    out.insert(piece.left(eq).trimmed(), piece.mid(eq + 1).trimmed());
  }
  return out;
}

QCoro::Task<QList<NasDevice>> MdnsScanner::scan() {
  std::unique_ptr<MdnsClient> client;
  try {
    client = factory_();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    co_return {};
  }
  if (!client) co_return {};
  try {
    co_await client->start();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    // the lookups below fail and the scan comes back empty
  }

  QList<NasDevice> found;
  QList<MdnsAnswer> instances;
  try {
    instances = co_await client->lookup(QString::fromLatin1(kServiceType), MdnsRecordType::PTR);
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    instances.clear();
  }
  // Instances are resolved one at a time, so each lookup that gets no answer can add a full window
  // to the scan.
  for (const MdnsAnswer& ptr : instances) {
    const std::optional<NasDevice> device = co_await resolveInstance(*client, ptr.target);
    if (device) found.append(*device);
  }
  try {
    client->stop();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
  }

  // One record per device id: the later one, at the place of the first.
  QList<NasDevice> unique;
  for (const NasDevice& device : found) {
    // For the ids dup, other, dup the list ends as dup, other, with the fields of the third record
    // in the first place.
    auto it = std::find_if(unique.begin(), unique.end(), [&](const NasDevice& d) { return d.id == device.id; });
    if (it != unique.end()) {
      *it = device;
    } else {
      unique.append(device);
    }
  }
  co_return unique;
}

}  // namespace lk
