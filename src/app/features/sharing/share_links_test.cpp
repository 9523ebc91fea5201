/*
 * Pins down the rules of the share link functions with fixed inputs and no network: what counts as
 * a share link, how names map to kinds, how addresses are encoded, and which base is preferred.
 * The base tests go through a sequence of states on one profile or one callback, so the order of
 * their lines matters. The others compare independent cases.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "features/sharing/share_links.h"

namespace lk {
namespace {

// Runs accepted and refused addresses through one table; an expected nullopt means refused.
TEST(ShareLinksTest, ParseShareLinkAcceptsOnlyAShareAddress) {
  struct Case {
    const char* text;
    std::optional<ParsedShareLink> expected;
  };
  const auto ok = [](const char* origin, const char* token) {
    return std::optional<ParsedShareLink>(ParsedShareLink{QString::fromLatin1(origin), QString::fromLatin1(token)});
  };
  // The accepted rows cover trimming, a kept port, an ignored query and fragment, a lowered scheme
  // and host with the default port 443 dropped, and IPv6 brackets. The refused ones each break one
  // rule, such as a trailing slash, a dot in the token, an empty token or a missing host.
  const Case cases[] = {
      {"  https://nas.example.test/s/Ab_9-z \n", ok("https://nas.example.test", "Ab_9-z")},
      {"http://192.168.1.4:7070/s/tok?x=1#frag", ok("http://192.168.1.4:7070", "tok")},
      {"HTTPS://Nas.Example.Test:443/s/tok", ok("https://nas.example.test", "tok")},
      {"http://[::1]:8080/s/tok", ok("http://[::1]:8080", "tok")},
      {"/s/tok", std::nullopt},
      {"ftp://nas.example.test/s/tok", std::nullopt},
      {"https://nas.example.test/s/tok/", std::nullopt},
      {"https://nas.example.test/s/tok/more", std::nullopt},
      {"https://nas.example.test/s/to.k", std::nullopt},
      {"https://nas.example.test/s/", std::nullopt},
      {"https://nas.example.test/x/tok", std::nullopt},
      {"https:///s/tok", std::nullopt},
      {"not a link", std::nullopt},
  };
  // Streams the input so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(parseShareLink(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// The names include the edges of the extension rule: capitals, several dots, a dot at the end, no
// dot, and a leading dot, where "hidden" is taken as an unknown extension.
TEST(ShareLinksTest, KindsAndWebCopiesByExtension) {
  const std::pair<const char*, const char*> kinds[] = {
      {"Photo.JPG", "image"}, {"server.LOG", "text"}, {"x.", "none"},       {"noext", "none"},   {"a.b.mkv", "video"},
      {"song.flac", "audio"}, {"doc.pdf", "pdf"},     {"raw.cr3", "image"}, {".hidden", "none"},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(shareKindForName(QString::fromLatin1(name)), kind) << name;
  EXPECT_FALSE(shareHasWebCopy(QStringLiteral("scan.bmp")));
  // The same name counts as an image above, which shows that being an image does not imply a web
  // copy.
  EXPECT_FALSE(shareHasWebCopy(QStringLiteral("raw.cr3")));
  EXPECT_TRUE(shareHasWebCopy(QStringLiteral("IMG.HEIC")));
  EXPECT_TRUE(shareHasWebCopy(QStringLiteral("d.dng")));
}

TEST(ShareLinksTest, ApiUrlsCarryThePassAsOneQueryComponent) {
  // Ends in a slash on purpose: each address expected from it has just one slash before "api".
  const std::optional<QString> base = QStringLiteral("https://nas.example.test/");
  // Space, "&" and "+" would each change the query if left bare; encoded, the pass stays one
  // value.
  EXPECT_EQ(shareApiUrl(base, QStringLiteral("tok"), QStringLiteral("/content"), QStringLiteral("a b&c+d")),
            QStringLiteral("https://nas.example.test/api/v1/shares/tok/content?st=a%20b%26c%2Bd"));
  // An empty pass and no pass at all must give the same address, without a dangling "st=".
  EXPECT_EQ(shareApiUrl(base, QStringLiteral("tok"), QStringLiteral("/web"), QString()),
            QStringLiteral("https://nas.example.test/api/v1/shares/tok/web"));
  EXPECT_EQ(shareApiUrl(base, QStringLiteral("tok"), QStringLiteral("/web"), std::nullopt),
            QStringLiteral("https://nas.example.test/api/v1/shares/tok/web"));
  // A slash and a question mark in the token are encoded, so they cannot open a new segment or a
  // query; ".." has no such way out and gives no address.
  EXPECT_EQ(shareApiUrl(base, QStringLiteral("a/b?"), QStringLiteral("/web"), std::nullopt),
            QStringLiteral("https://nas.example.test/api/v1/shares/a%2Fb%3F/web"));
  EXPECT_EQ(shareApiUrl(base, QStringLiteral(".."), QStringLiteral("/web"), std::nullopt), std::nullopt);
  EXPECT_EQ(shareApiUrl(std::nullopt, QStringLiteral("tok"), QStringLiteral("/web"), std::nullopt), std::nullopt);
  EXPECT_EQ(shareLinkUrl(QStringLiteral("https://h"), QStringLiteral("tok")), QStringLiteral("https://h/s/tok"));
  EXPECT_EQ(shareLinkUrl(std::nullopt, QStringLiteral("tok")), std::nullopt);
}

// Changes one profile step by step, so each expectation depends on the assignments before it.
TEST(ShareLinksTest, PublicBaseIsTheCustomDomainElseTheTunnel) {
  ConnectionProfile profile;
  EXPECT_EQ(publicBaseOf(std::nullopt), std::nullopt);
  EXPECT_EQ(publicBaseOf(profile), std::nullopt);
  profile.cloudflare.enabled = true;
  // The trailing slash is missing from the expected base.
  profile.cloudflare.url = QStringLiteral("https://tunnel.example.test/");
  EXPECT_EQ(publicBaseOf(profile), QStringLiteral("https://tunnel.example.test"));
  profile.customDomain.domain = QStringLiteral("photos.example.test");
  profile.customDomain.enabled = true;
  EXPECT_EQ(publicBaseOf(profile), QStringLiteral("https://tunnel.example.test"));  // not healthy
  // Enabled and a domain were not enough; with healthy set as well, the domain takes over from the
  // tunnel.
  profile.customDomain.healthy = true;
  EXPECT_EQ(publicBaseOf(profile), QStringLiteral("https://photos.example.test"));
  // A domain that cannot be a host is passed over even though it is enabled and healthy, and the
  // tunnel serves again.
  profile.customDomain.domain = QStringLiteral("bad host/x");
  EXPECT_EQ(publicBaseOf(profile), QStringLiteral("https://tunnel.example.test"));
  // A tunnel without https does not count, and the domain is still the bad one, so no base is
  // left.
  profile.cloudflare.url = QStringLiteral("http://tunnel.example.test");
  EXPECT_EQ(publicBaseOf(profile), std::nullopt);
}

TEST(ShareLinksTest, LaunchBaseSkipsAP2pLoopbackBase) {
  // Counts the calls to show that the callback runs only when its answer is needed.
  int asked = 0;
  std::optional<QString> nasBase;
  // Captures by reference, so the value given to nasBase later is seen by the next call.
  const auto publicBase = [&] {
    ++asked;
    return nasBase;
  };
  const QString p2p = QStringLiteral("http://127.0.0.1:49152/p2p-session");
  EXPECT_EQ(shareLaunchBase(QStringLiteral("https://other"), p2p, publicBase), QStringLiteral("https://other"));
  EXPECT_EQ(shareLaunchBase(std::nullopt, QStringLiteral("http://192.168.1.4:7070"), publicBase),
            QStringLiteral("http://192.168.1.4:7070"));
  // Neither a link with its own origin, even beside a P2P base, nor an ordinary base may ask the
  // NAS.
  EXPECT_EQ(asked, 0);
  // With no public base the result is none; the loopback address must not slip through as a
  // fallback.
  EXPECT_EQ(shareLaunchBase(std::nullopt, p2p, publicBase), std::nullopt);
  nasBase = QStringLiteral("https://tunnel.example.test");
  EXPECT_EQ(shareLaunchBase(std::nullopt, p2p, publicBase), QStringLiteral("https://tunnel.example.test"));
  // One call for each of the two P2P cases without an origin.
  EXPECT_EQ(asked, 2);
}

// Reads the values back through QUrlQuery instead of comparing text: an "&" or "=" left bare would
// split a value or cut it short.
TEST(ShareLinksTest, MailtoKeepsSubjectAndTextIntact) {
  const QUrl url = shareMailtoUrl(QStringLiteral("a&b c?d"), QStringLiteral("x=y & z+1"));
  EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("a&b c?d"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("x=y & z+1"));
}

}  // namespace
}  // namespace lk
