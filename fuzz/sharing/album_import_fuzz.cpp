// The user's NAS's album import answers: a link preview, one job, the job list. A job
// always has its id and a known state, and its copy texts are never empty.
#include <cstdlib>

#include "features/sharing/album_import_models.h"
#include "support/json_input.h"

namespace {

using namespace lk;
using lk::fuzz::tryRead;

void checkJob(const AlbumImport& job) {
  if (job.canTryAgain() && job.state != AlbumImportState::failed) std::abort();
  if (albumImportFailureCopy(job.failureReason).isEmpty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = lk::fuzz::jsonOf(data, size);
  if (!value || !value->isObject()) return 0;
  const QJsonObject json = value->toObject();
  tryRead([&] { (void)AlbumLinkPreview::fromJson(json); });
  tryRead([&] { checkJob(AlbumImport::fromJson(json)); });
  tryRead([&] {
    for (const AlbumImport& job : albumImportsFromJson(json)) checkJob(job);
  });
  tryRead([&] {
    const std::optional<qint64> n = json_read::integer(json, QStringLiteral("n"));
    // Grouping keeps the digits: without the commas it is the number again.
    if (n && formatCount(*n).remove(u',') != QString::number(*n)) std::abort();
  });
  return 0;
}
