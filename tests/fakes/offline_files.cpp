/*
 * Plants entries on the fake NAS through putEntry and putFile, deriving the SHA-256 that an entry
 * announces from the content it is given, so a test decides whether checksum and body agree.
 */
#include "fakes/offline_files.h"

#include <openssl/evp.h>

#include <memory>

#include "fakes/fake_nas.h"

namespace lk::fakes {

std::string offlineSha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* const digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0x0a becomes "0a" and keeps its leading zero.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

void putIndexedFile(FakeNas& nas, FakeEntry entry, const std::string& content) {
  entry.checksum = offlineSha256Hex(content);
  putEntry(nas, std::move(entry), content);
}

void putFileWithWrongChecksum(FakeNas& nas, FakeEntry entry, const std::string& content) {
  // One extra character before hashing gives a well-formed digest that differs from the real one,
  // so the mismatch shows only when the body is hashed.
  entry.checksum = offlineSha256Hex(content + "#");
  putEntry(nas, std::move(entry), content);
}

void cutContentAfter(FakeNas& nas, const std::string& id, const std::string& content, int64_t bytes) {
  FakeFile file;
  file.content = content;
  file.dropAfterBytes = bytes;
  putFile(nas, id, std::move(file));
}

void putEncryptedFolder(FakeNas& nas, const std::string& id, const std::string& name, const std::string& parentId) {
  FakeEntry folder;
  folder.id = id;
  folder.name = name;
  folder.parentId = parentId;
  folder.isDir = true;
  folder.storageKind = "e2ee";
  putEntry(nas, std::move(folder));
}

}  // namespace lk::fakes
