#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace lk {

class CloudApiClient;
class PickerRequests;
class AvatarService;
class CloudMemberLists;

// What the members feature takes: core services and other features' objects, never the graph.
struct MembersDeps {
  // The cloud account service, asked at each read (none once the graph is gone).
  std::function<std::shared_ptr<CloudApiClient>()> cloudClient;
  // Calls changed on every members event of the active NAS (acl:changed,
  // access:approved) while context lives.
  std::function<void(QObject* context, std::function<void()> changed)> watchMembersEvents;
  // The files feature's native pickers, asked once when the avatar service is made;
  // they outlive this module (the files module goes after it).
  std::function<PickerRequests*()> pickerRequests;
};

// Builds the members feature's objects on first use and owns them: the cloud's member
// list of each NAS registry key and the profile picture's pick, for the module's life.
class MembersModule {
public:
  explicit MembersModule(MembersDeps deps);
  ~MembersModule();

  CloudMemberLists& cloudMemberLists();
  AvatarService& avatarService();

private:
  MembersDeps deps_;
  std::unique_ptr<CloudMemberLists> cloudMemberLists_;
  std::unique_ptr<AvatarService> avatarService_;
};

}  // namespace lk
