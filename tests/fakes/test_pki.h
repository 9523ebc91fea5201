#pragma once

// The process-wide test CA (generated once, in memory) and the server certificates
// it signs. Clients trust it through FakeHttpServer::testCaPem().

#include <string>
#include <string_view>

namespace lk::fakes {

struct TestLeaf {
  std::string certPem;  // leaf, then the CA
  std::string keyPem;
};

std::string testCaCertificatePem();
// A leaf for localhost, 127.0.0.1, ::1 and host; made once per host.
TestLeaf testLeafFor(const std::string& host);
std::string hmacSha256(std::string_view key, std::string_view data);

}  // namespace lk::fakes
