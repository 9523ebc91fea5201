// The cloud's member list of a NAS ({"members": {userId: {...}}}): decoded, then
// shown. The list comes out in display order (by join time, those without one last,
// then by name), each member from an entry with a text role and status.
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/members/cloud_member.h"
#include "support/fuzz_support.h"

namespace {

bool before(const lk::CloudMember& a, const lk::CloudMember& b) {
  if (a.joinedAt.has_value() != b.joinedAt.has_value()) return a.joinedAt.has_value();
  if (a.joinedAt && *a.joinedAt != *b.joinedAt) return *a.joinedAt < *b.joinedAt;
  return QString::compare(a.displayName, b.displayName, Qt::CaseSensitive) < 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  const CloudMemberList list = decodeCloudMemberList(*json);
  const QJsonObject entries = json->value(QStringLiteral("members")).toObject();
  if (list.members.size() > entries.size()) std::abort();
  for (qsizetype i = 0; i < list.members.size(); ++i) {
    const CloudMember& member = list.members[i];
    if (!entries.value(member.userId).isObject()) std::abort();
    if (i > 0 && before(member, list.members[i - 1])) std::abort();
  }
  (void)list.toVariant();
  return 0;
}
