// The host's view of the user's sign-in state and targets.
#pragma once

#include <string>

namespace sdk {

struct RegionInfo {
    std::string MCCPID;
    std::string Name;
};

struct AccountInfo {
    std::string GUID;
    std::string Name;
    std::string Owner;
};

struct ResourceGroupInfo {
    std::string GUID;
    std::string Name;
    std::string State;
    bool Default = false;
    std::string QuotaID;
};

// Values are read from the host configuration on first use, hence non-const.
class PluginContext {
  public:
    virtual ~PluginContext() = default;
    virtual bool IsLoggedIn() = 0;
    virtual std::string IAMToken() = 0;
    virtual std::string UserEmail() = 0;
    virtual std::string APIEndpoint() = 0;
    virtual bool HasAPIEndpoint() = 0;
    virtual RegionInfo CurrentRegion() = 0;
    virtual bool HasTargetedRegion() = 0;
    virtual AccountInfo CurrentAccount() = 0;
    virtual ResourceGroupInfo CurrentResourceGroup() = 0;
    virtual std::string Locale() = 0;
};

}  // namespace sdk
