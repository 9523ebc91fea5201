// A NAS's connection profile (its answer, the cached copy, the legacy card) and its
// three blocks. A profile that reads gives the same profile back from its own text.
#include <cstdlib>

#include "core/network/connection_profile.h"
#include "core/utils/json/json_read.h"
#include "support/json_input.h"

using lk::fuzz::tryRead;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const QByteArray text = lk::fuzz::bytesOf(data, size);
  ConnectionProfile profile;
  try {
    profile = ConnectionProfile::fromJsonText(text);
  } catch (const JsonFormatError&) {
    profile = {};
  }
  const auto json = json_read::parseObject(text);
  if (json) {
    tryRead([&] { (void)EndpointDetails::fromJson(*json); });
    tryRead([&] { (void)CloudflareDetails::fromJson(*json); });
    tryRead([&] { (void)CustomDomainDetails::fromJson(*json); });
    for (const QJsonValue& value : *json)
      if (value.isString()) (void)parseProfileDate(value.toString());
  } else if (size < 64) {
    (void)parseProfileDate(QString::fromUtf8(text));
  }
  (void)profile.remoteAccessIncomplete();
  (void)profile.lanHintsFrom(profile);
  try {
    if (ConnectionProfile::fromJsonText(profile.toJsonText()) != profile) std::abort();
  } catch (const JsonFormatError&) {
    std::abort();
  }
  return 0;
}
