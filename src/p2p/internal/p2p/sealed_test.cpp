/*
 * Tests the JSON layout of offers, the size and content of sealed offers, and the rules for
 * accepting answers. sealAnswer plays the sender by sealing any text to the app's key, so tests
 * can send bodies the typed structs could not express. openWith decrypts with libsodium directly,
 * which checks sealing without relying on openAnswerBox.
 */
#include "p2p/sealed.h"

#include <sodium.h>

#include <gtest/gtest.h>

namespace lkp {
namespace {

// The input must hold at least 48 bytes, because the subtraction is unsigned.
std::string openWith(const KeyPair& kp, const Bytes& sealed) {
  std::string plain(sealed.size() - crypto_box_SEALBYTES, '\0');
  EXPECT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), sealed.data(), sealed.size(),
                                 kp.publicKey.data(), kp.secretKey.data()),
            0);
  return plain;
}

TEST(OfferBody, FieldOrderAndOmissions) {
  OfferBody o;
  o.jwt = "";
  o.appPub = "PUB";
  o.sessionId = "S";
  o.sentAt = 1700000000;
  o.nonce = "N";
  // The exact text pins both order and omission: the empty jwt stays, while the empty tokens and
  // candidate list vanish.
  EXPECT_EQ(offerJson(o), R"({"jwt":"","app_pub":"PUB","session_id":"S","sent_at":1700000000,"nonce":"N"})");
  o.jwt = "J";
  o.refreshToken = "R";
  o.firebaseIdToken = "F";
  o.candidates = {{"10.0.0.2:5000", "lan"}, {"[2001:db8::1]:7", "stun"}};
  EXPECT_EQ(offerJson(o),
            R"({"jwt":"J","refresh_token":"R","firebase_id_token":"F","app_pub":"PUB","session_id":"S",)"
            R"("candidates":[{"addr":"10.0.0.2:5000","kind":"lan"},{"addr":"[2001:db8::1]:7","kind":"stun"}],)"
            R"("sent_at":1700000000,"nonce":"N"})");
}

TEST(SealedBox, OfferOpensWithRecipientKeyAndIs48BytesLonger) {
  auto nas = newKeyPair();
  ASSERT_TRUE(nas.ok());
  OfferBody o;
  o.jwt = "token";
  o.sessionId = "sid";
  o.nonce = "n";
  auto sealed = sealOffer(nas->publicKey, o);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), offerJson(o).size() + 48);
  EXPECT_EQ(openWith(*nas, *sealed), offerJson(o));
  // One byte short of a 32-byte public key, so it is refused before any sealing.
  EXPECT_FALSE(sealOffer(Bytes(31, 1), o).ok());
}

Bytes sealAnswer(const KeyPair& app, const std::string& json) {
  auto s = sealTo(app.publicKey, json);
  EXPECT_TRUE(s.ok());
  return *s;
}

TEST(OpenAnswer, ReplayWindowIsSixtySecondsInclusive) {
  auto app = newKeyPair();
  const int64_t now = 1700000000;
  struct Case {
    int64_t sentAt;
    bool ok;
  };
  // The extreme values must be plainly refused; subtracting INT64_MIN from now would overflow.
  for (const Case c : {Case{now - 60, true}, Case{now + 60, true}, Case{now - 61, false}, Case{now + 61, false},
                       Case{now, true}, Case{INT64_MIN, false}, Case{INT64_MAX, false}}) {
    // The time is spliced in as a bare number, since a quoted one would fail as malformed before
    // the window is checked.
    const auto json = R"({"session_id":"S","sent_at":)" + std::to_string(c.sentAt) + R"(,"nonce":"N"})";
    auto r = openAnswer(*app, sealAnswer(*app, json), now);
    EXPECT_EQ(r.ok(), c.ok) << c.sentAt;
    if (!c.ok) {
      EXPECT_EQ(r.error().text, "p2p: sent_at outside replay window");
    }
  }
}

TEST(OpenAnswer, MalformedEnvelopes) {
  auto app = newKeyPair();
  auto other = newKeyPair();
  const int64_t now = 1700000000;
  const std::string good =
      R"({"session_id":"S","sent_at":1700000000,"nonce":"N","candidates":[{"addr":"127.0.0.1:9","kind":"lan"}]})";
  // The good body has to open first, so that the failures below come from what each row changes.
  auto ok = openAnswer(*app, sealAnswer(*app, good), now);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->candidates, (std::vector<Candidate>{{"127.0.0.1:9", "lan"}}));

  // Each sent_at that decodes equals now, so the replay window cannot be what rejects a row.
  const std::vector<Bytes> bad = {
      sealAnswer(*other, good),                                                   // sealed to another key
      Bytes(10, 0),                                                               // shorter than a box
      sealAnswer(*app, "not json"),                                               // JSON does not decode
      sealAnswer(*app, R"({"session_id":"","sent_at":1700000000,"nonce":"N"})"),  // empty session id
      sealAnswer(*app, R"({"session_id":"S","sent_at":1700000000})"),             // no nonce
      sealAnswer(*app, R"({"session_id":5,"sent_at":1700000000,"nonce":"N"})"),   // wrong type
      sealAnswer(*app, R"({"session_id":"S","sent_at":"1700000000","nonce":"N"})"),
  };
  for (const auto& b : bad) {
    auto r = openAnswer(*app, b, now);
    ASSERT_FALSE(r.ok());
    // Text and kind are the same for each row, whichever step refused it.
    EXPECT_EQ(r.error().text, "p2p: malformed sealed envelope");
    EXPECT_TRUE(r.error().is(ErrKind::Malformed));
  }
}

}  // namespace
}  // namespace lkp
