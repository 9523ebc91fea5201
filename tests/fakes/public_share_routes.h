#pragma once

// The public side of the fake NAS's links, without credentials (the share pass `st`
// stands in for the password):
//   GET  /api/v1/shares/{token}                         metadata (share_token when a valid st came)
//   POST /api/v1/shares/{token}/unlock                  {password} -> metadata with a share pass
//   GET  /api/v1/shares/{token}/items                   ?parent ?offset ?sort ?st -> {folder, items, next_offset, sort}
//                                                       (sort "name", "-name" or "captured")
//   GET  /api/v1/shares/{token}/archive                 ?parent ?size ?check=1 -> {ok, pictures}
//   GET  /api/v1/shares/{token}/content, /web           the single file (Range honoured)
//   GET  /api/v1/shares/{token}/items/{id}/content, /web, /thumbnail
//   GET  /api/v1/shares/{token}/branding/logo
// Unknown or revoked links answer 404 NOT_FOUND_SHARE, expired ones 410 GONE_EXPIRED; a
// password link without a valid pass answers 401 AUTH_PASSWORD_REQUIRED, with an
// unknown or expired pass 401 AUTH_SHARE_TOKEN_INVALID; a wrong password 403
// PERMISSION_SHARE_PASSWORD_WRONG, the fifth in a row 429 RATE_LIMIT_SHARE_LOCKED_OUT.

#include <cstdint>
#include <string>

namespace lk::fakes {

class FakeNas;

// Idempotent per NAS; installs the owner's routes too (their state is shared).
void installPublicShareRoutes(FakeNas& nas);
// Items per album page.
void setAlbumPageSize(FakeNas& nas, int64_t size);
// The sort of a page request that names none ("name" by default), and the most rows a
// folder may have to be sorted "captured" (larger ones answer "name").
void setAlbumSortRules(FakeNas& nas, std::string defaultSort, int64_t capturedLimit);
// The most pictures a web-size archive may hold: more answer the check with ok false.
void setAlbumWebArchiveLimit(FakeNas& nas, int64_t pictures);
// Per-item failures (429, 500) go through the server's faults on the item's path
// ("/api/v1/shares/<token>/items/<id>/web"), with `times` for how many.

}  // namespace lk::fakes
