// The last run's log file, as a crash or a full disk may have left it: the bytes go
// into current.jsonl of a fresh folder and the log opens as at start. It reads the
// file or fails with LogStoreError (then leaves it where it was); after a read the
// file is the previous one, the new one is empty, and the previous session holds at
// most the ring's lines, each masked and stored again as it reads.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

#include "core/bugreport/log_buffer.h"
#include "core/bugreport/redaction.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"
#include "support/run_task.h"

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  QTemporaryDir dir(QStringLiteral("/tmp/fz-logstore-XXXXXX"));
  if (!dir.isValid()) return 0;
  const QString logs = dir.path() + QStringLiteral("/bugreports/logs");
  QDir().mkpath(logs);
  QFile::setPermissions(logs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    QFile file(logs + QStringLiteral("/current.jsonl"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 0;
  }
  auto store = std::make_shared<lk::FileLogStore>(dir.path());
  auto buffer = std::make_shared<lk::LogBuffer>(store);
  bool failed = false;
  try {
    lk::fuzz::runTask(buffer->open());
  } catch (const lk::LogStoreError&) {
    failed = true;
  }
  if (failed) {
    if (contents(store->currentPath()) != bytes) std::abort();  // nothing rotated
    return 0;
  }
  if (contents(store->previousPath()) != bytes || !contents(store->currentPath()).isEmpty()) std::abort();
  const QList<lk::LogEntry> previous = buffer->previousSession();
  if (previous.size() > lk::LogBuffer::kCapacity) std::abort();
  for (const lk::LogEntry& entry : previous) {
    if (lk::redactSecrets(entry.message()) != entry.message()) std::abort();
    const std::optional<QJsonObject> json = lk::json_read::parseObject(entry.toJson().toUtf8());
    if (!json || lk::LogEntry::fromJson(*json) != entry) std::abort();
  }
  return 0;
}
