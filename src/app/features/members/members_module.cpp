#include "features/members/members_module.h"

#include <utility>

#include "features/files/save/picker_requests.h"
#include "features/members/avatar_service.h"
#include "features/members/cloud_member_lists.h"

namespace lk {

MembersModule::MembersModule(MembersDeps deps) : deps_(std::move(deps)) {}

MembersModule::~MembersModule() = default;

CloudMemberLists& MembersModule::cloudMemberLists() {
  if (!cloudMemberLists_) {
    cloudMemberLists_ = std::make_unique<CloudMemberLists>(deps_.cloudClient);
    // acl:changed and access:approved of the active NAS: the shown sheets read again.
    CloudMemberLists* lists = cloudMemberLists_.get();
    if (deps_.watchMembersEvents) deps_.watchMembersEvents(lists, [lists] { lists->membersEvent(); });
  }
  return *cloudMemberLists_;
}

// avatar pick: the root window's image picker.
AvatarService& MembersModule::avatarService() {
  if (!avatarService_) {
    // The picker goes after the service (the files module, which owns it, is reset
    // after this one).
    PickerRequests* picker = deps_.pickerRequests();
    avatarService_ = std::make_unique<AvatarService>([picker] { return picker->pickImage(); });
  }
  return *avatarService_;
}

}  // namespace lk
