// Stored access lists as the tests read them.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include <vector>

namespace systest {

// The stored list of `path` as text ("?" when it cannot be read).
inline std::string Sddl(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL acl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &acl, nullptr, &sd) != ERROR_SUCCESS)
    return "?";
  char* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                       &text, nullptr);
  std::string s = text ? text : "";
  LocalFree(text);
  LocalFree(sd);
  return s;
}

// Whether the stored list of `path` is protected (nothing inherited); a copy
// of the list goes to *copy_out, kept in *storage (null when there is none).
inline bool IsProtectedFolder(const std::wstring& path, PACL* copy_out, std::vector<BYTE>* storage) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL acl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  storage->assign(reinterpret_cast<BYTE*>(acl), reinterpret_cast<BYTE*>(acl) + (acl ? acl->AclSize : 0));
  *copy_out = acl ? reinterpret_cast<PACL>(storage->data()) : nullptr;
  LocalFree(sd);
  return (control & SE_DACL_PROTECTED) != 0;
}

}  // namespace systest
