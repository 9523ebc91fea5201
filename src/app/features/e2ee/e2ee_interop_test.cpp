// Our blobs and sealed streams against python3-cryptography's AES-GCM (a separate
// implementation of the format in testdata/e2ee_reference.py), both ways.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <random>

#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_test_tools.h"
#include "features/e2ee/sealed_stream.h"

namespace lk {
namespace {

constexpr qsizetype kMiB = 1 << 20;

// Raw bytes travel as hex inside the JSON, which cannot hold them directly. bytesOf reverses this,
// and a missing answer field reads as empty bytes.
QString hexOf(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }
QByteArray bytesOf(const QJsonValue& value) { return QByteArray::fromHex(value.toString().toLatin1()); }

// The whole batch goes through one run of the script, and answers are matched to requests by
// position. No output gives an empty array, which the size assertions catch before anything is
// indexed.
QJsonArray reference(const QJsonArray& requests) {
  const auto out = e2ee_test::runTool(e2ee_test::python(), {e2ee_test::script("e2ee_reference.py")},
                                      QJsonDocument(requests).toJson(QJsonDocument::Compact));
  if (!out) return {};
  return QJsonDocument::fromJson(*out).array();
}

// The size is also the seed, so equal sizes give equal bytes. The stream test relies on this when
// it calls pattern again for the expected value.
QByteArray pattern(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  std::mt19937 random(static_cast<quint32>(size));
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST(E2eeInterop, BlobsOpenBothWays) {
  const QByteArray key = generateRandomKey();
  const QList<QByteArray> plains = {QByteArray(), generateRandomKey(), QStringLiteral("Ferien 2024 ☀").toUtf8(),
                                    pattern(1000)};
  QJsonArray requests;
  // Each plain adds two requests: our blob for them to open lands at 2 * i, and the plain for them
  // to seal at 2 * i + 1.
  for (const QByteArray& plain : plains) {
    requests.append(QJsonObject{{"op", "open_blob"}, {"key", hexOf(key)}, {"blob", hexOf(wrapKey(plain, key))}});
    requests.append(QJsonObject{{"op", "seal_blob"}, {"key", hexOf(key)}, {"plain", hexOf(plain)}});
  }
  // One flipped bit must make the other side refuse the blob. This request goes last, after the
  // eight paired ones, so the loop below never reaches it.
  QByteArray changed = wrapKey(plains[1], key);
  changed[20] = static_cast<char>(changed[20] ^ 4);
  requests.append(QJsonObject{{"op", "open_blob"}, {"key", hexOf(key)}, {"blob", hexOf(changed)}});
  const QJsonArray answers = reference(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (qsizetype i = 0; i < plains.size(); ++i) {
    EXPECT_EQ(bytesOf(answers[2 * i].toObject().value("plain")), plains[i]) << i;
    const QByteArray theirs = bytesOf(answers[2 * i + 1].toObject().value("blob"));
    // A blob is 29 bytes longer than its plain: the empty one gives 29, the 1000-byte one 1029.
    EXPECT_EQ(theirs.size(), plains[i].size() + 29);
    EXPECT_EQ(unwrapKey(theirs, key), plains[i]) << i;
  }
  EXPECT_EQ(answers.last().toObject().value("error").toString(), QStringLiteral("InvalidTag"));
}

TEST(E2eeInterop, SealedStreamsOpenBothWays) {
  const QByteArray key = generateRandomKey();
  // The sizes sit on both sides of the 1 MiB step, where the sealed length gains another 20 bytes.
  const QList<qsizetype> sizes = {0, 1, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + 3};
  QJsonArray requests;
  for (const qsizetype size : sizes) {
    requests.append(
        QJsonObject{{"op", "open_stream"}, {"key", hexOf(key)}, {"sealed", hexOf(sealBytes(pattern(size), key))}});
    requests.append(QJsonObject{{"op", "seal_stream"}, {"key", hexOf(key)}, {"plain", hexOf(pattern(size))}});
  }
  const QJsonArray answers = reference(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (qsizetype i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(bytesOf(answers[2 * i].toObject().value("plain")), pattern(sizes[i])) << sizes[i];
    const QByteArray theirs = bytesOf(answers[2 * i + 1].toObject().value("sealed"));
    // An exact multiple still counts one further unit: 0 bytes seal to 9 + 20 = 29, and 1 MiB to 9
    // + 40 + 1048576 = 1048625.
    EXPECT_EQ(theirs.size(), 9 + 20 * (sizes[i] / kMiB + 1) + sizes[i]);
    EXPECT_EQ(unsealBytes(theirs, key), pattern(sizes[i])) << sizes[i];
  }
}

}  // namespace
}  // namespace lk
