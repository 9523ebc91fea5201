/*
 * Serves and seeds links on the fake NAS for the shared file viewer. installWholeContentRoute
 * streams a body piece by piece and updates a WholeContentLog that it shares with its caller, so a
 * test can watch how far an answer got. The seed functions fill the sharing and album-import
 * states, after installing the routes for them.
 */
#include "fakes/share_viewer_routes.h"

#include <algorithm>
#include <utility>

#include "fakes/album_import_routes.h"
#include "fakes/demo_share_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"

namespace lk::fakes {
namespace {

constexpr int64_t kPiece = 1 << 20;

std::string demoText() {
  std::string text = "Notes for the summer wedding\n\n";
  text += "Arrival at the venue: 14:00. Ceremony at 15:30 in the garden.\n";
  text += "Speeches after dinner; the first dance at 21:00.\n\n";
  text += "Café au lait for the band — ask for the oat milk.\n";
  return text;
}

// A small valid one-page PDF.
std::string demoPdf() {
  return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]>>endobj\n"
         "trailer<</Root 1 0 R>>\n%%EOF\n";
}

// A view-only link of one demo file.
FakePublicShare demoFileShare(const std::string& token, const std::string& name, const std::string& mime,
                              std::string content, const std::string& viewable) {
  FakePublicShare share;
  share.ownerId = "demo";
  // The file id derives from the token: "demo-text" gives "demo-text-file". The link's own id and
  // createdAt are left for addPublicShare to fill in.
  share.fileId = token + "-file";
  share.fileName = name;
  share.token = token;
  share.permission = "view";
  share.file.id = share.fileId;
  share.file.name = name;
  share.file.mimeType = mime;
  share.file.content = std::move(content);
  share.file.viewable = viewable;
  return share;
}

}  // namespace

std::shared_ptr<WholeContentLog> installWholeContentRoute(FakeNas& nas, int64_t generatedBytes) {
  installPublicShareRoutes(nas);
  auto log = std::make_shared<WholeContentLog>();
  FakeNas* at = &nas;
  nas.server().routeStream(
      "GET", "/api/v1/shares/{token}/content-whole",
      [at, log, generatedBytes](const HttpRequest& req, std::shared_ptr<ResponseStream> stream) {
        // The log tells of the latest answer, so three fields start over while answers goes on
        // counting. Overlapping requests would write to the same fields.
        log->bytesSent = 0;
        log->cutByClient = false;
        log->finished = false;
        ++log->answers;
        std::string body;
        int64_t size = generatedBytes;
        if (generatedBytes <= 0) {
          SharingState& st = sharingState(*at);
          std::lock_guard lock(st.mutex);
          const auto found = std::find_if(st.links.begin(), st.links.end(),
                                          [&](const FakePublicShare& s) { return s.token == req.params.at("token"); });
          if (found == st.links.end() || found->isDir) {
            stream->respond(HttpResponse::apiError(404, "NOT_FOUND_SHARE", "No such link"));
            log->finished = true;
            return;
          }
          // The content is copied under the lock, which ends with this block, so a slow client
          // does not keep st.mutex held during the writes below.
          body = found->file.content;
          size = static_cast<int64_t>(body.size());
        }
        stream->sendHead(200, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(size)}});
        // A body of 2.5 MiB goes out as 1048576, 1048576 and 524288 bytes. bytesSent grows after a
        // write succeeds, so a refused piece is not counted. An empty file skips the loop and
        // sends the head alone.
        for (int64_t sent = 0; sent < size;) {
          const int64_t n = std::min(kPiece, size - sent);
          std::string piece = generatedBytes > 0 ? std::string(static_cast<size_t>(n), 'a')
                                                 : body.substr(static_cast<size_t>(sent), static_cast<size_t>(n));
          if (!stream->write(std::move(piece))) {
            // finished is set last, so whoever waits for it finds cutByClient and bytesSent final.
            log->cutByClient = true;
            log->finished = true;
            return;
          }
          sent += n;
          log->bytesSent = sent;
        }
        stream->close();
        log->finished = true;
      });
  return log;
}

// A second call adds both links again under the same tokens, as addPublicShare appends without
// looking for duplicates.
void seedDemoFileShares(FakeNas& nas) {
  installPublicShareRoutes(nas);
  addPublicShare(nas, demoFileShare(kDemoTextToken, "Wedding notes.txt", "text/plain", demoText(), "text"));
  addPublicShare(nas, demoFileShare(kDemoPdfToken, "Seating plan.pdf", "application/pdf", demoPdf(), "pdf"));
}

void seedDemoAlbumImportSource(FakeNas& nas) {
  installAlbumImportRoutes(nas);
  AlbumImportState& st = albumImportState(nas);
  std::lock_guard lock(st.mutex);
  // Keyed by the link's full address at this NAS, so a repeated call overwrites the entry.
  st.sources[nas.baseUrl() + "/s/" + kDemoAlbumToken] =
      FakeAlbumSource{"Summer wedding", nas.server().host(), "", true, 36};
}

}  // namespace lk::fakes
