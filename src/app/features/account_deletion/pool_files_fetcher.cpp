/*
 * Lists the pool files of one NAS. The fetcher looks up the registry key among the card's entries,
 * obtains a data-plane client for that entry, sends one GET and hands the JSON to the parser. A
 * failed lookup or a missing client ends in PoolFilesError before the request goes out. The parser
 * also uses that error for a body of the wrong shape, but JsonFormatError for a wrong type inside
 * it.
 */
#include "features/account_deletion/pool_files_fetcher.h"

#include <QJsonArray>
#include <QJsonObject>

#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// Both parameters are taken by value, so the coroutine frame keeps them alive across each co_await
// even if the fetcher itself is destroyed meanwhile.
QCoro::Task<PoolFiles> fetchPoolFiles(std::shared_ptr<const PoolFilesFetcherDeps> deps, QString registryKey) {
  const std::optional<QList<CardNasEntry>> nases = co_await deps->readCardNases();
  std::optional<CardNasEntry> found;
  if (nases) {
    for (const CardNasEntry& entry : *nases) {
      if (entry.registryKey == registryKey) {
        found = entry;
        break;
      }
    }
  }
  // A nullopt card list ends here just like a key that matches no entry.
  if (!found) throw PoolFilesError(PoolFilesError::kNotOnCard);

  std::shared_ptr<HttpClient> client = deps->sessionDio(found->deviceId);
  if (!client) {
    const NasPlaneResult ensured = co_await deps->ensureSession(*found);
    client = ensured.client;
  }
  if (!client) throw PoolFilesError(PoolFilesError::kNotReachable);

  const HttpResponse response = co_await client->fetch(HttpRequest::get(QStringLiteral("/api/v1/users/me/pool-files")));
  QJsonValue body = response.json;
  // The raw body is parsed only when json is undefined; a JSON null counts as a value and goes on
  // to parsePoolFiles, which refuses it as no object.
  if (body.isUndefined()) body = json_read::parse(response.body);
  co_return parsePoolFiles(body);
}

}  // namespace

PoolFilesFetcher makePoolFilesFetcher(PoolFilesFetcherDeps deps) {
  auto shared = std::make_shared<const PoolFilesFetcherDeps>(std::move(deps));
  return [shared](QString registryKey) { return fetchPoolFiles(shared, std::move(registryKey)); };
}

PoolFiles parsePoolFiles(const QJsonValue& body) {
  if (!body.isObject()) throw PoolFilesError(PoolFilesError::kUnexpectedReply);
  const QJsonObject o = body.toObject();
  PoolFiles files;
  const QJsonValue items = o.value(QStringLiteral("items"));
  if (!items.isUndefined() && !items.isNull()) {
    if (!items.isArray()) throw JsonFormatError(QStringLiteral("items is not a list"));
    for (const QJsonValue& value : items.toArray()) {
      if (!value.isObject()) throw JsonFormatError(QStringLiteral("a pool item is not an object"));
      const QJsonObject item = value.toObject();
      PoolFileItem read;
      read.path = json_read::text(item, QStringLiteral("path")).value_or(QString());
      read.isDir = json_read::flag(item, QStringLiteral("isDir")).value_or(false);
      read.encrypted = json_read::flag(item, QStringLiteral("encrypted")).value_or(false);
      read.fileCount = json_read::truncatedInteger(item, QStringLiteral("fileCount")).value_or(0);
      // Not kept, but a wrong type is a wrong reply.
      static_cast<void>(json_read::number(item, QStringLiteral("sizeBytes")));
      files.items << read;
    }
  }
  files.totalFiles = json_read::truncatedInteger(o, QStringLiteral("totalFiles")).value_or(0);
  files.truncated = json_read::flag(o, QStringLiteral("truncated")).value_or(false);
  return files;
}

}  // namespace lk
