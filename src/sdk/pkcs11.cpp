/*
 * Reaches keys on PKCS #11 tokens by loading a module into the process and calling it through its
 * function list. Tokens loads the module on first use, picks the one present token that fits a
 * request, and hands out a session on it, asking for a PIN only if the token needs a login.
 * Searches, attribute reads, signatures and key generation then run on that session. Sessions and
 * Tokens share ownership of the module, so the library stays loaded until the last of them lets
 * go. Lengths and counts the module reports are checked against fixed limits before memory is
 * allocated for them.
 */
#include "sdk/pkcs11.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sdk/passwords.h"
#include "sdk/screentext.h"
#include "sdk/trustedfile.h"

namespace sdk {

namespace {

// Far beyond any key, certificate or label a token keeps.
constexpr CK_ULONG kMaxAttributeBytes = 64 * 1024;
// Checked against the length the module announces, before a buffer of that size is made. 4096
// bytes would hold the signature of a 32768-bit RSA key.
constexpr CK_ULONG kMaxSignatureBytes = 4096;
// Bounds the slot vector, whose size comes from the module's own count.
constexpr CK_ULONG kMaxSlots = 1024;

const TrustedFileRole kModuleRole{kPkcs11ModuleVariable, "PKCS #11 module", false};

// Taking the array by reference lets N be deduced from the record's field, so the width cannot
// differ from the declared one. A plain pointer would lose it.
template <std::size_t N>
std::string padded(const CK_UTF8CHAR (&field)[N]) {
    return PaddedText(field, N);
}

// Not symmetric: an empty `wanted` accepts every token, but an empty `has` fits only an empty
// `wanted`. A token that reports no serial number thus fails a request that names one.
bool fits(const std::string& wanted, const std::string& has) {
    return wanted.empty() || wanted == has;
}

// Appended piece by piece: g++ 12 warns, wrongly, of an overlapping copy in
// a literal + string + literal at -O2.
std::string quoted(const std::string& text) {
    std::string out(1, '"');
    out += WithoutControlCharactersOnOneLine(text);
    out += '"';
    return out;
}

// The label is quoted even when it is empty, while an empty serial number drops its whole
// parenthesis, as for a request that gives none.
std::string tokenName(const std::string& label, const std::string& serial) {
    std::string out = "the token " + quoted(label);
    if (!serial.empty()) out += " (serial " + WithoutControlCharactersOnOneLine(serial) + ")";
    return out;
}

// A sentence's first letter.
std::string capital(std::string text) {
    // Only ASCII letters change, whatever the locale: 'a' is 97 and 'A' is 65, hence the 32. "the
    // token" becomes "The token"; a text that starts with any other byte stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 32);
    }
    return text;
}

}  // namespace

std::string PaddedText(const CK_UTF8CHAR* field, std::size_t width) {
    // The width is passed because the field has no ending zero byte; reading it as a C string
    // could run past its end.
    std::string text(reinterpret_cast<const char*>(field), width);
    // The explicit length 2 puts the zero byte into the set; without it the set would end at the
    // blank. "Admin card" and 22 blanks in a field of 32 give the last index 9, so 10 characters
    // are kept. Leading and inner blanks stay.
    const auto end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string TokenName(const TokenMatch& token) {
    return tokenName(token.label, token.serial);
}

std::string TokenName(const TokenFound& token) {
    return tokenName(token.label, token.serial);
}

std::string CkrName(CK_RV rv) {
    static constexpr struct {
        CK_RV rv;
        const char* name;
    } kNames[] = {
        {CKR_OK, "CKR_OK"},
        {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
        {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
        {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
        {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
        {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
        {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
        {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
        {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
        {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
        {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
        {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
        {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
        {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
        {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
        {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
        {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
        {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
        {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
        {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
        {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
        {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
        {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
        {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
        {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
        {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
        {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
        {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
        {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
        {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
        {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
        {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
        {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
        {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
    };
    for (const auto& n : kNames) {
        if (n.rv == rv) return n.name;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Takes the lowest four bits each round and puts their digit in front: 0x1a3 grows as "3",
    // "a3", "1a3". Zero never gets here, since CKR_OK is in the table.
    for (CK_RV v = rv; v != 0; v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
    return "0x" + (hex.empty() ? std::string("0") : hex);
}

// The module: the checked file, loaded, its function list, and whether this
// run initialized it (and so must finalize it).
class Pkcs11Module {
  public:
    // Each error return after the object exists relies on the destructor, which undoes just the
    // steps that were reached: it closes the library if it was loaded and finalizes only if
    // m_initialized is set.
    static Result<std::shared_ptr<Pkcs11Module>> Load() {
        const char* given = std::getenv(kPkcs11ModuleVariable);
        if (given == nullptr || *given == '\0') {
            return Error(std::string("Token keys cannot be used: ") + kPkcs11ModuleVariable +
                         " names no PKCS #11 module.");
        }
        auto file = OpenTrustedFile(given, kModuleRole);
        if (!file) return file.error();
        const std::string name = std::string("The PKCS #11 module ") + given + " that " +
                                 kPkcs11ModuleVariable + " names";
        // The constructor is private, so std::make_shared could not call it.
        auto module = std::shared_ptr<Pkcs11Module>(new Pkcs11Module(std::move(*file)));
        // The descriptor of the file that was checked, not the name, which may
        // lead elsewhere by now.
        const std::string path = "/proc/self/fd/" + std::to_string(module->m_file.fd.get());
        // RTLD_NOW resolves the module's undefined functions here, so a missing one is a load
        // error and not a crash at a later call. RTLD_LOCAL keeps the module's symbols from
        // serving libraries loaded afterwards.
        module->m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module->m_library == nullptr) {
            const char* why = ::dlerror();
            return Error(name + " cannot be loaded: " + (why ? why : "unknown error") + ".");
        }
        // The one symbol looked up by name; every other call goes through the list it returns.
        auto* getList =
            reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module->m_library, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (getList == nullptr || getList(&list) != CKR_OK || list == nullptr) {
            return Error(name + " is not a PKCS #11 module: it gives no function list.");
        }
        module->m_f = list;
        // The listing's queries run on threads of their own; the module is
        // told it may lock with the system's own primitives.
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        const CK_RV rv = list->C_Initialize(&args);
        // m_initialized stays false on this path, so the destructor closes the library but leaves
        // C_Finalize alone. Finalizing here would end the module for its other user too.
        if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            // Someone else in this process initialized it, and finalizes it.
            return module;
        }
        if (rv != CKR_OK) return Error(name + " could not be initialized: " + CkrName(rv) + ".");
        module->m_initialized = true;
        return module;
    }

    // C_Finalize must come before dlclose, because its code and the function list lie in the
    // library.
    ~Pkcs11Module() {
        if (m_initialized) (void)m_f->C_Finalize(nullptr);
        if (m_library != nullptr) ::dlclose(m_library);
    }
    // A copy would finalize the module and close the library a second time; sharing goes through
    // the shared_ptr.
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    // Usable only after Load has set m_f, which holds for every module Load returns.
    const CK_FUNCTION_LIST& f() const { return *m_f; }

    Result<std::vector<TokenFound>> presentTokens() const {
        std::vector<CK_SLOT_ID> slots;
        // The number may change between the two calls (a token inserted).
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A null buffer asks for the count alone. CK_TRUE leaves out slots without a token.
            CK_ULONG n = 0;
            CK_RV rv = m_f->C_GetSlotList(CK_TRUE, nullptr, &n);
            if (rv != CKR_OK) {
                return Error("The PKCS #11 module lists no slots: " + CkrName(rv) + ".");
            }
            if (n > kMaxSlots) return Error("The PKCS #11 module lists more slots than cux reads.");
            slots.assign(n, 0);
            rv = m_f->C_GetSlotList(CK_TRUE, slots.data(), &n);
            if (rv == CKR_BUFFER_TOO_SMALL) continue;
            if (rv != CKR_OK) {
                return Error("The PKCS #11 module lists no slots: " + CkrName(rv) + ".");
            }
            // The second call may report fewer slots than the first: 3 and then 2 leaves 2
            // entries. The minimum also keeps the vector from growing by zero-filled slots. With
            // no slots, data() may be null, which turns the second call into another count query.
            slots.resize(std::min<CK_ULONG>(n, slots.size()));
            break;
        }
        std::vector<TokenFound> out;
        for (const CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            // A token removed since the list was made is simply not there.
            if (m_f->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
            out.push_back({slot, padded(info.label), padded(info.manufacturerID),
                           padded(info.model), padded(info.serialNumber), info.flags});
        }
        return out;
    }

  private:
    explicit Pkcs11Module(TrustedFile file) : m_file(std::move(file)) {}

    TrustedFile m_file;
    void* m_library = nullptr;
    // Points to memory of the loaded library, so it must not be used after dlclose.
    CK_FUNCTION_LIST_PTR m_f = nullptr;
    bool m_initialized = false;
};

// Takes over an already open session handle, which the destructor closes. Holding the module keeps
// its functions callable for as long as the session lives.
TokenSession::TokenSession(std::shared_ptr<Pkcs11Module> module, TokenFound token,
                           CK_SESSION_HANDLE handle, bool readWrite)
    : m_module(std::move(module)),
      m_token(std::move(token)),
      m_handle(handle),
      m_readWrite(readWrite) {}

TokenSession::~TokenSession() {
    // The login belongs to the token, not to one session: the first logout
    // ends it, and a second one is told it is not logged in.
    (void)m_module->f().C_Logout(m_handle);
    (void)m_module->f().C_CloseSession(m_handle);
}

Result<std::vector<CK_OBJECT_HANDLE>> TokenSession::Find(const std::vector<CK_ATTRIBUTE>& match) {
    // C_FindObjectsInit takes a non-const pointer, hence the copy. It is shallow: each pValue
    // still points to the caller's memory, which must stay valid during the call.
    std::vector<CK_ATTRIBUTE> tmpl = match;
    const CK_FUNCTION_LIST& f = m_module->f();
    CK_RV rv = f.C_FindObjectsInit(m_handle, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()));
    if (rv != CKR_OK) {
        return Error("The search for keys on " + TokenName(m_token) + " failed: " + CkrName(rv) +
                     ".");
    }
    std::vector<CK_OBJECT_HANDLE> found;
    for (;;) {
        CK_OBJECT_HANDLE batch[64];
        CK_ULONG n = 0;
        rv = f.C_FindObjects(m_handle, batch, static_cast<CK_ULONG>(std::size(batch)), &n);
        // An error leaves the loop instead of returning, so that C_FindObjectsFinal still runs. A
        // search left open would make the session's next C_FindObjectsInit fail with
        // CKR_OPERATION_ACTIVE.
        if (rv != CKR_OK || n == 0) break;
        found.insert(found.end(), batch, batch + std::min<CK_ULONG>(n, std::size(batch)));
        // Sixteen full batches of 64 reach the limit of 1024. Stopping here is no error: the
        // caller gets what was found so far.
        if (found.size() >= kMaxObjects) break;
    }
    (void)f.C_FindObjectsFinal(m_handle);
    // Still the result of C_FindObjects; that of C_FindObjectsFinal is ignored.
    if (rv != CKR_OK) {
        return Error("The search for keys on " + TokenName(m_token) + " failed: " + CkrName(rv) +
                     ".");
    }
    return found;
}

Result<std::optional<Bytes>> TokenSession::Attribute(CK_OBJECT_HANDLE object,
                                                     CK_ATTRIBUTE_TYPE type) {
    const CK_FUNCTION_LIST& f = m_module->f();
    // With a null pValue the first call only fills in ulValueLen.
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = f.C_GetAttributeValue(m_handle, object, &a, 1);
    // Must come before the general error check, since these answers mean "no value to give" and
    // not a failed read. An attribute that exists but is empty is returned as zero bytes, not as
    // none.
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return std::optional<Bytes>();
    }
    if (rv != CKR_OK) {
        return Error("A key of " + TokenName(m_token) + " cannot be read: " + CkrName(rv) + ".");
    }
    if (a.ulValueLen > kMaxAttributeBytes) {
        return Error("A key of " + TokenName(m_token) + " has a longer value than cux reads.");
    }
    Bytes value(a.ulValueLen);
    // ulValueLen still holds the length from the first call, which is the buffer's size and tells
    // the module how much it may write.
    a.pValue = value.data();
    rv = f.C_GetAttributeValue(m_handle, object, &a, 1);
    if (rv != CKR_OK) {
        return Error("A key of " + TokenName(m_token) + " cannot be read: " + CkrName(rv) + ".");
    }
    value.resize(std::min<std::size_t>(a.ulValueLen, value.size()));
    return std::optional<Bytes>(std::move(value));
}

Result<Bytes> TokenSession::Sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, ByteView data) {
    const CK_FUNCTION_LIST& f = m_module->f();
    CK_MECHANISM mech{mechanism, nullptr, 0};
    const auto failed = [this](CK_RV rv) {
        return Error("The key on " + TokenName(m_token) + " did not sign: " + CkrName(rv) + ".");
    };
    CK_RV rv = f.C_SignInit(m_handle, &mech, key);
    if (rv != CKR_OK) return failed(rv);
    // C_Sign takes a non-const pointer, so the caller's read-only view is copied. The same bytes
    // go into both calls.
    Bytes input(data.begin(), data.end());
    CK_ULONG len = 0;
    // Asking for the length leaves the operation going.
    rv = f.C_Sign(m_handle, input.data(), static_cast<CK_ULONG>(input.size()), nullptr, &len);
    if (rv != CKR_OK) return failed(rv);
    if (len > kMaxSignatureBytes) {
        return Error("The key on " + TokenName(m_token) +
                     " gives a longer signature than cux reads.");
    }
    Bytes sig(len);
    rv = f.C_Sign(m_handle, input.data(), static_cast<CK_ULONG>(input.size()), sig.data(), &len);
    if (rv != CKR_OK) return failed(rv);
    // The length announced first may be an upper bound: 72 announced and 70 written leaves 70
    // bytes.
    sig.resize(std::min<std::size_t>(len, sig.size()));
    return sig;
}

// The templates come by value because the module wants non-const pointers; the memory their pValue
// fields point to remains the caller's. By the standard, keys that are to stay on the token need a
// session opened read-write.
Result<std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>> TokenSession::GenerateKeyPair(
    CK_MECHANISM_TYPE mechanism, std::vector<CK_ATTRIBUTE> publicTemplate,
    std::vector<CK_ATTRIBUTE> privateTemplate) {
    CK_MECHANISM mech{mechanism, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0;
    CK_OBJECT_HANDLE priv = 0;
    const CK_RV rv = m_module->f().C_GenerateKeyPair(
        m_handle, &mech, publicTemplate.data(), static_cast<CK_ULONG>(publicTemplate.size()),
        privateTemplate.data(), static_cast<CK_ULONG>(privateTemplate.size()), &pub, &priv);
    if (rv != CKR_OK) {
        return Error(capital(TokenName(m_token)) + " did not make the key pair: " + CkrName(rv) +
                     ".");
    }
    return std::make_pair(pub, priv);
}

Tokens::Tokens() = default;

Tokens::~Tokens() {
    // Every session logged out and closed before the module is finalized.
    m_sessions.clear();
    m_module.reset();
}

Result<std::shared_ptr<Pkcs11Module>> Tokens::module() {
    // Only a successful load is kept. After a failure m_module stays empty, and the next call
    // tries again.
    if (!m_module) {
        auto loaded = Pkcs11Module::Load();
        if (!loaded) return loaded.error();
        m_module = std::move(*loaded);
    }
    return m_module;
}

Result<TokenFound> Tokens::Find(const TokenMatch& match) {
    auto module = this->module();
    if (!module) return module.error();
    // The tokens are listed anew at each call, so one inserted or removed during the run is
    // noticed.
    auto present = (*module)->presentTokens();
    if (!present) return present.error();
    std::vector<TokenFound> fitting;
    std::vector<TokenFound> otherSerial;
    for (const TokenFound& t : *present) {
        // Everything but the serial number, which is judged apart so that a token differing in
        // that alone can be reported. If the request names no serial number, otherSerial stays
        // empty.
        const bool rest = fits(match.label, t.label) && fits(match.manufacturer, t.manufacturer) &&
                          fits(match.model, t.model);
        if (rest && fits(match.serial, t.serial)) fitting.push_back(t);
        if (rest && !fits(match.serial, t.serial)) otherSerial.push_back(t);
    }
    if (fitting.size() == 1) return fitting.front();
    if (fitting.size() > 1) {
        return Error("Several present tokens match " + TokenName(match) +
                     ": the key's URI must name one, for example by its serial number.");
    }
    // A token that looks like the one named but is not the one the key was
    // registered on is refused as such: a card with a copied label is
    // another card.
    if (!otherSerial.empty()) {
        return Error(capital(TokenName(match)) + " is not present: the token " +
                     quoted(otherSerial.front().label) + " that is present has the serial number " +
                     WithoutControlCharactersOnOneLine(otherSerial.front().serial) +
                     ", so it is another token, and it is not used.");
    }
    return Error(capital(TokenName(match)) + " is not present.");
}

// The returned pointer belongs to m_sessions and is valid while this Tokens object lives. Each
// session is held by unique_ptr, so growth of the vector does not move it.
Result<TokenSession*> Tokens::LoggedIn(const TokenMatch& match, PasswordSource& pins,
                                       bool readWrite) {
    auto token = Find(match);
    if (!token) return token.error();
    for (const auto& s : m_sessions) {
        // A read-write session also serves a read-only request, but not the other way round. After
        // a read-only session, a read-write request therefore opens a second one on the same slot.
        if (s->token().slot == token->slot && (s->readWrite() || !readWrite)) return s.get();
    }
    auto module = this->module();
    if (!module) return module.error();
    const CK_FUNCTION_LIST& f = (*module)->f();
    const std::string name = TokenName(*token);

    CK_SESSION_HANDLE handle = 0;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    const CK_RV opened = f.C_OpenSession(token->slot, flags, nullptr, nullptr, &handle);
    if (opened == CKR_TOKEN_WRITE_PROTECTED) {
        return Error(capital(name) + " is write-protected: no key can be made on it.");
    }
    if (opened != CKR_OK) {
        return Error("No session could be opened on " + name + ": " + CkrName(opened) + ".");
    }
    // The handle gets its owner before the login is tried, so each error return below also closes
    // the session.
    auto session = std::make_unique<TokenSession>(*module, *token, handle, readWrite);

    const auto lockedPin = [&name] {
        return Error("The PIN of " + name +
                     " is locked: the token's security officer must unblock it.");
    };
    CK_SESSION_INFO info{};
    // Login state is shared by all of this process's sessions on a token, so a second session can
    // start out logged in and then needs no PIN. If the state cannot be read, it counts as not
    // logged in.
    const bool loggedIn =
        f.C_GetSessionInfo(handle, &info) == CKR_OK &&
        (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
    if (!loggedIn && (token->flags & CKF_LOGIN_REQUIRED) != 0) {
        // Checked before the prompt, so nobody is asked for a PIN that the token has already said
        // it will not take. The flags are those Find just read.
        if ((token->flags & CKF_USER_PIN_LOCKED) != 0) return lockedPin();
        auto pin = pins.Ask("Enter the PIN of " + name + ":\n");
        if (!pin) return pin.error();
        // C_Login reads the PIN from the wiping container it was asked into.
        const CK_RV rv = f.C_Login(handle, CKU_USER, pin->mutableBytes().data(),
                                   static_cast<CK_ULONG>(pin->size()));
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE) {
            return Error("The PIN is not correct for " + name + ".", ErrorKind::WrongPassword);
        }
        if (rv == CKR_PIN_LOCKED) return lockedPin();
        // CKR_USER_ALREADY_LOGGED_IN counts as success: the token is in the wanted state, for
        // instance when C_GetSessionInfo failed above.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            return Error(capital(name) + " refused the login: " + CkrName(rv) + ".");
        }
    }
    // Reached only when the token is logged in or needs no login, so a session whose PIN was
    // refused is never found by the loop above.
    m_sessions.push_back(std::move(session));
    return m_sessions.back().get();
}

}  // namespace sdk
