// A context with settable values, a scoped environment variable and a request
// with its outcome, shared by the service client tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "sdk/context.h"
#include "sdk/rest.h"

namespace rest_test {

// Starts signed in with a resource group but without endpoint or region. The yes-or-no answers are
// derived from the strings, so a test empties a field to make it absent.
struct FakeContext : sdk::PluginContext {
    std::string token = "Bearer eyJ.test.token";
    std::string apiEndpoint;
    std::string region;
    std::string resourceGroup = "rg-0001";

    bool IsLoggedIn() override { return !token.empty(); }
    std::string IAMToken() override { return token; }
    std::string UserEmail() override { return ""; }
    std::string APIEndpoint() override { return apiEndpoint; }
    bool HasAPIEndpoint() override { return !apiEndpoint.empty(); }
    sdk::RegionInfo CurrentRegion() override { return {"", region}; }
    bool HasTargetedRegion() override { return !region.empty(); }
    sdk::AccountInfo CurrentAccount() override { return {}; }
    sdk::ResourceGroupInfo CurrentResourceGroup() override {
        sdk::ResourceGroupInfo rg;
        rg.GUID = resourceGroup;
        return rg;
    }
    std::string Locale() override { return "en_US"; }
};

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        // Copies the old value before the change, because setenv may invalidate the pointer from
        // getenv. If the variable was unset, m_old stays empty and the destructor unsets it again.
        if (const char* old = std::getenv(m_name.c_str())) m_old = old;
        apply(value);
    }
    ~ScopedEnv() { apply(m_old); }
    // A copy would restore the old value a second time, possibly over a newer setting.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // The environment belongs to the whole process, so no other thread should be reading it while
    // this runs.
    void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

// A GET of `url` with a bearer token.
inline sdk::Request get(const std::string& url) {
    sdk::Request r;
    r.method = "GET";
    r.rawUrl = url;
    r.Set("Authorization", "Bearer secret-token");
    return r;
}

// The error text of the result, or "OK".
inline std::string outcome(const sdk::Result<sdk::Reply>& r) {
    if (!r) return r.error().text();
    if (const auto* refused = std::get_if<sdk::ErrorResponse>(&*r)) return refused->Error();
    return "OK";
}

}  // namespace rest_test
