#pragma once

// Setting an ACL from a test, as setfacl would, without the setfacl program.

#include <acl/libacl.h>
#include <sys/acl.h>

#include <filesystem>
#include <string>

namespace brindlecove::testing {

// Sets the ACL of `path` of `type` (ACL_TYPE_ACCESS, or ACL_TYPE_DEFAULT for what a folder gives
// the entries made in it) from its text form ("u::rwx,u:nobody:r-x,g::---,m::r-x,o::---");
// answers whether it was set.
inline bool set_acl(const std::filesystem::path& path, acl_type_t type, const std::string& text) {
    acl_t acl = ::acl_from_text(text.c_str());
    if (acl == nullptr)
        return false;
    const bool set = ::acl_set_file(path.c_str(), type, acl) == 0;
    ::acl_free(acl);
    return set;
}

// The default ACL an administrator's backup reader gives a home (`setfacl -d -m u:<reader>:rX`):
// every entry made in `folder` from then on has an ACL that lets `reader` read it.
inline bool give_default_read_acl(const std::filesystem::path& folder, uid_t reader) {
    return set_acl(folder, ACL_TYPE_DEFAULT,
                   "u::rwx,u:" + std::to_string(reader) + ":r-x,g::---,m::r-x,o::---");
}

}  // namespace brindlecove::testing
