// A PKCS #11 module for the tests that passes every call on to a real one
// (SoftHSM) and can tell what the real one cannot show: it writes the name of
// each login, logout, session close and finalize to the file that
// CUX_TEST_P11SHIM_LOG names, and with CUX_TEST_P11SHIM_LOCKED set it answers
// every login with CKR_PIN_LOCKED, as a token whose PIN was blocked does.
// CUX_TEST_P11SHIM_TARGET names the real module.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>

namespace {

CK_FUNCTION_LIST g_list;
CK_FUNCTION_LIST_PTR g_real = nullptr;

void note(const char* what) {
    const char* path = std::getenv("CUX_TEST_P11SHIM_LOG");
    if (path == nullptr) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

CK_RV login(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    note("C_Login");
    if (std::getenv("CUX_TEST_P11SHIM_LOCKED") != nullptr) return CKR_PIN_LOCKED;
    return g_real->C_Login(s, user, pin, len);
}

CK_RV logout(CK_SESSION_HANDLE s) {
    note("C_Logout");
    return g_real->C_Logout(s);
}

CK_RV closeSession(CK_SESSION_HANDLE s) {
    note("C_CloseSession");
    return g_real->C_CloseSession(s);
}

CK_RV finalize(void* reserved) {
    note("C_Finalize");
    return g_real->C_Finalize(reserved);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR out) {
    if (g_real == nullptr) {
        const char* target = std::getenv("CUX_TEST_P11SHIM_TARGET");
        void* lib = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto* get =
            lib ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList")) : nullptr;
        if (get == nullptr || get(&g_real) != CKR_OK) return CKR_GENERAL_ERROR;
        g_list = *g_real;
        g_list.C_Login = login;
        g_list.C_Logout = logout;
        g_list.C_CloseSession = closeSession;
        g_list.C_Finalize = finalize;
    }
    *out = &g_list;
    return CKR_OK;
}
