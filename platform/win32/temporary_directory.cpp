// Temporary directories on Windows: a new folder below GetTempPathW with a random name, whose
// access list grants the user alone (and is not widened by the parent's), inherited by
// everything made inside it.
#define _CRT_RAND_S  // rand_s, from the system's random source
#include "platform/temporary_directory.h"

#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/win32/wide_names.h"

namespace platform {
namespace {

// The security of the new folder: one entry, the user's full control, for it and all inside.
class UserOnlySecurity {
public:
    UserOnlySecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            m_error = GetLastError();
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        m_user.resize(size != 0 ? size : 1);
        const bool known = size != 0 && GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
        m_error = known ? 0 : GetLastError();
        CloseHandle(token);
        if (!known) return;
        const PSID sid = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
        m_acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
        ACL* acl = reinterpret_cast<ACL*>(m_acl.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(m_acl.size()), ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                   sid) ||
            !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            m_error = GetLastError();
            return;
        }
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

    // Null (and Error() set) when it could not be made.
    SECURITY_ATTRIBUTES* Attributes() { return m_error == 0 ? &m_attributes : nullptr; }
    DWORD Error() const { return m_error; }

private:
    std::vector<unsigned char> m_user;  // TOKEN_USER and the SID after it
    std::vector<unsigned char> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    DWORD m_error = 0;
};

// Eight hexadecimal digits, random; the clock and the process stand in if the system's random
// source refuses (a name taken already is only tried again).
std::string UniquePart(unsigned attempt) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) {
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        value = static_cast<unsigned int>(counter.QuadPart) ^ (GetCurrentProcessId() << 16) ^ (attempt * 2654435761u);
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The system's place for temporary files, with its separator at the end.
std::string TemporaryPlace(DWORD* error) {
    std::wstring place(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(place.size()), &place[0]);
    if (n > place.size()) {  // too small: n is the size needed
        place.assign(n, L'\0');
        n = GetTempPathW(static_cast<DWORD>(place.size()), &place[0]);
    }
    std::string name;
    if (n == 0 || n > place.size() || !Utf8Name(place.data(), n, &name)) {
        *error = n == 0 ? GetLastError() : n > place.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_NO_UNICODE_TRANSLATION;
        return std::string();
    }
    if (name.back() != '\\' && name.back() != '/') name += '\\';
    return name;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    DWORD error = 0;
    const std::string place = TemporaryPlace(&error);
    UserOnlySecurity security;
    if (place.empty() || security.Attributes() == nullptr) {
        m_error = static_cast<int>(place.empty() ? error : security.Error());
        return;
    }
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string path = place + prefix + UniquePart(attempt);
        if (CreateDirectoryW(WideName(path).c_str(), security.Attributes())) {
            m_path = path;
            return;
        }
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    m_error = static_cast<int>(error);
}

TemporaryDirectory::~TemporaryDirectory() {
    if (m_path.empty()) return;
    const std::wstring wide = WideName(m_path);
    if (wide.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(wide), ec);
}

}  // namespace platform
