#pragma once

// The file API's delete as a NAS does it (the fake-nas tool turns it on): every top
// entry of DELETE /api/v1/files goes to the sharing trash as a row (its file id, name,
// type, storage kind and encryption metadata, original parent and path, size, deleted
// now, kept 30 days), and restoring that row puts the entry and what it held back.
// Without it a delete removes the entries for good, as the tests expect.

namespace lk::fakes {

class FakeNas;

// Idempotent; installs the file API and sharing routes first.
void sendDeletesToTrash(FakeNas& nas);

}  // namespace lk::fakes
