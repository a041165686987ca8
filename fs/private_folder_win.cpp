// Owners and private folders on Windows: the owner and the access list read with the security API,
// compared with the process token's user; a private folder is created with its access list in place.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "fs/platform.h"

namespace quillvane::os {

namespace {

IoError win_error(DWORD code, const std::filesystem::path& path) {
    return io_error_from_code(std::error_code(static_cast<int>(code), std::system_category()), path);
}

bool is_absence(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Lets unique_ptr release memory that the security API allocated with LocalAlloc, which delete
// must not touch.
struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};

// The token's user and its default owner for new objects, copied out of the token.
struct TokenSids {
    std::vector<std::uint8_t> user;
    // This can differ from the user: in an elevated process it may be the Administrators group,
    // which then owns the files the process creates.
    std::vector<std::uint8_t> owner;
};

// The first call has no buffer and is expected to fail; it only reports the size needed. The
// structure returned holds pointers into this same buffer, so the buffer must outlive their use.
std::vector<std::uint8_t> token_info(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<std::uint8_t> buf(size);
    if (size == 0 || !::GetTokenInformation(token, what, buf.data(), size, &size)) {
        throw IoError("Cannot read the process token");
    }
    return buf;
}

// A SID has a variable length and here lies inside someone else's buffer, so its bytes are copied
// to live on their own.
std::vector<std::uint8_t> copy_sid(PSID sid) {
    const DWORD n = ::GetLengthSid(sid);
    std::vector<std::uint8_t> out(n);
    ::CopySid(n, out.data(), sid);
    return out;
}

TokenSids current_sids() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw IoError("Cannot open the process token");
    }
    TokenSids out;
    try {
        const auto user = token_info(token, TokenUser);
        out.user = copy_sid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
        const auto owner = token_info(token, TokenOwner);
        out.owner = copy_sid(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
    } catch (...) {
        ::CloseHandle(token);
        throw;
    }
    ::CloseHandle(token);
    return out;
}

// Either SID will do, since new objects may belong to the default owner instead of the user. The
// const_cast only satisfies the PSID type; EqualSid does not write.
bool is_me(PSID sid, const TokenSids& me) {
    return ::EqualSid(sid, const_cast<std::uint8_t*>(me.user.data())) ||
           ::EqualSid(sid, const_cast<std::uint8_t*>(me.owner.data()));
}

// The owner and access list of the entry itself; no value when it is absent.
struct Security {
    // `owner` and `dacl` point into this block, so they are valid only while it lives. Moving a
    // Security keeps them valid, because the block itself stays where it is.
    std::unique_ptr<void, LocalFreer> descriptor;
    PSID owner = nullptr;
    PACL dacl = nullptr;
};

std::optional<Security> read_security(const std::filesystem::path& path) {
    Security s;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &s.owner,
                                             nullptr, &s.dacl, nullptr, &sd);
    // This call returns its error code directly, so GetLastError is not consulted.
    if (rc != ERROR_SUCCESS) {
        if (is_absence(rc)) {
            return std::nullopt;
        }
        throw win_error(rc, path);
    }
    s.descriptor.reset(sd);
    return s;
}

// Whether the entry is a reparse point (a link or a junction), or absent.
bool is_reparse_or_absent(const std::filesystem::path& path, bool& is_dir) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (is_absence(err)) {
            return true;
        }
        throw win_error(err, path);
    }
    // Written only when the attributes could be read, so the caller must give it a starting value.
    is_dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return ::IsWellKnownSid(sid, type) != FALSE;
}

}  // namespace

bool owned_by_current_user(const std::filesystem::path& path) {
    const std::optional<Security> s = read_security(path);
    return s && s->owner != nullptr && is_me(s->owner, current_sids());
}

// The cheap refusals come first: a link, an absent entry or a plain file is turned away before the
// access list is read. Then the owner must match, and each entry that grants access must name an
// accepted holder. An empty list passes, because it grants nobody anything.
bool is_private_folder(const std::filesystem::path& path) {
    bool is_dir = false;
    if (is_reparse_or_absent(path, is_dir) || !is_dir) {
        return false;
    }
    const std::optional<Security> s = read_security(path);
    // No access list at all grants everyone everything.
    if (!s || s->owner == nullptr || s->dacl == nullptr) {
        return false;
    }
    const TokenSids me = current_sids();
    if (!is_me(s->owner, me)) {
        return false;
    }
    ACL_SIZE_INFORMATION info{};
    if (!::GetAclInformation(s->dacl, &info, sizeof(info), AclSizeInformation)) {
        throw win_error(::GetLastError(), path);
    }
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(s->dacl, i, &ace)) {
            throw win_error(::GetLastError(), path);
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // A deny entry only takes rights away, so it cannot open the folder to others.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        // Other entry types may be laid out differently, so the SID cannot be read as below; the
        // answer is then no.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        // The SID is stored in place from this field on, so the field's address is the SID.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        // Creator Owner is a placeholder that is replaced by the creator's SID when a child
        // inherits the entry.
        if (!is_me(sid, me) && !is_well_known(sid, WinLocalSystemSid) &&
            !is_well_known(sid, WinBuiltinAdministratorsSid) && !is_well_known(sid, WinCreatorOwnerSid)) {
            return false;
        }
    }
    return true;
}

// The access list goes in with the creation call, so the folder never exists with wider, inherited
// rights.
bool create_private_folder(const std::filesystem::path& path) {
    const TokenSids me = current_sids();
    LPWSTR user_text = nullptr;
    if (!::ConvertSidToStringSidW(const_cast<std::uint8_t*>(me.user.data()), &user_text)) {
        throw win_error(::GetLastError(), path);
    }
    const std::wstring user(user_text);
    ::LocalFree(user_text);
    // Protected (nothing inherited): the user, SYSTEM and the Administrators, for the folder and all it
    // holds.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
        throw win_error(::GetLastError(), path);
    }
    // `sa` only borrows the descriptor, so this owner must stay alive until CreateDirectoryW has
    // returned; it frees the memory on each way out.
    const std::unique_ptr<void, LocalFreer> owned_sd(sd);
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
    if (!::CreateDirectoryW(path.c_str(), &sa)) {
        const DWORD err = ::GetLastError();
        // The existing entry keeps its own access list, so false says nothing about privacy;
        // is_private_folder tests that.
        if (err == ERROR_ALREADY_EXISTS) {
            return false;
        }
        throw win_error(err, path);
    }
    return true;
}

// Compares the volume serial numbers of the entries themselves, with links not followed. An absent
// entry throws, as there is nothing to compare.
bool same_mount(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::optional<FileStatus> sa = link_status(a);
    const std::optional<FileStatus> sb = link_status(b);
    if (!sa) {
        throw IoError("Not found: " + path_utf8(a));
    }
    if (!sb) {
        throw IoError("Not found: " + path_utf8(b));
    }
    return sa->identity.device == sb->identity.device;
}

std::size_t name_max_bytes(const std::filesystem::path&) {
    return 255;
}

}  // namespace quillvane::os
