/*
 * Checks the work area helpers from the outside. IsSoundWorkAreaSecurity judges descriptors parsed
 * from SDDL, a descriptor built in memory, and ones read back from disk. PrepareWorkAreaAt is
 * expected to return the path it was given (empty for empty) and leave a folder there. A file, or
 * a folder whose stored security is not sound, is replaced. A sound folder is kept with its
 * contents. Tests that need owners and access lists to really be kept or enforced skip under Wine,
 * or when a freshly prepared folder does not read back as sound.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>

#include "system/work_area.h"
#include "system_test_util.h"

namespace {

using systest::Exists;
using systest::IsDir;
using systest::TempFolder;

bool SoundSddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // A string that does not parse records a failure, so a mistyped case cannot pass by matching an
  // expected false.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    ADD_FAILURE() << "bad SDDL";
    return false;
  }
  bool sound = IsSoundWorkAreaSecurity(sd);
  // The conversion allocates the descriptor; it is freed with LocalFree only after the verdict is
  // taken.
  LocalFree(sd);
  return sound;
}

TEST(WorkArea, WhichSecurityIsSound) {
  struct Case {
    const wchar_t* sddl;
    bool sound;
  } cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
      {L"O:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
      {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},          // others may read
      {L"O:BAD:P(A;OICI;FA;;;BA)(D;OICI;FA;;;WD)", true},               // a deny entry
      {L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)", false},             // planted by a user
      {L"O:BUD:P(A;OICI;FA;;;BA)", false},
      {L"D:P(A;OICI;FA;;;BA)", false},                                  // no owner
      {L"O:BAD:(A;OICI;FA;;;BA)(A;OICIID;0x1301bf;;;AU)", false},       // inherited Modify
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;WD)", false},                  // Everyone may change rights
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)", false},            // creator owner
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;BU)", false},                  // Users may delete it
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FW;;;BU)", false},            // writable children
  };
  // Narrow goes through the ANSI code page and is used only to print the failing SDDL beside the
  // expectation.
  for (const Case& c : cases) EXPECT_EQ(SoundSddl(c.sddl), c.sound) << systest::Narrow(c.sddl);
  EXPECT_FALSE(IsSoundWorkAreaSecurity(nullptr));

  // No list at all lets everyone do everything.
  SECURITY_DESCRIPTOR open = {};
  // An absolute descriptor is built in place here, owned by Administrators, so that only the
  // access list differs from the sound cases.
  InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  // size is in/out; SECURITY_MAX_SID_SIZE holds any well-known SID.
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  SetSecurityDescriptorOwner(&open, admins, FALSE);
  // TRUE with a null list means a list is present but empty of rules, which grants all access; a
  // proper owner alone must not make it sound.
  SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
  EXPECT_FALSE(IsSoundWorkAreaSecurity(&open));
}

TEST(WorkArea, MadeWhenMissingAndAFileInItsPlaceIsMovedAside) {
  TempFolder parent;
  const std::wstring fresh = parent / L"fresh";
  // The returned path is compared with the argument, so preparing never moves the work area
  // elsewhere.
  EXPECT_EQ(PrepareWorkAreaAt(fresh), fresh);
  EXPECT_TRUE(IsDir(fresh));

  const std::wstring taken = parent / L"taken";
  ASSERT_TRUE(systest::WriteBytes(taken, "planted"));
  // The file planted at the path is gone afterwards and a folder stands there instead.
  EXPECT_EQ(PrepareWorkAreaAt(taken), taken);
  EXPECT_TRUE(IsDir(taken));
  // Empty input is answered with an empty path.
  EXPECT_EQ(PrepareWorkAreaAt(L""), L"");
}

// Read back what the volume keeps; Wine keeps neither owners nor lists.
bool StoredIsSound(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Only owner and access list are requested; any read failure counts as not sound, which is also
  // what the skip below relies on.
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool sound = IsSoundWorkAreaSecurity(sd);
  LocalFree(sd);
  return sound;
}

// A folder that someone made before us (here: with the inherited list of
// the temporary folder, which lets its user write) is replaced, its
// contents never used; a sound one is kept with what it holds.
TEST(WorkArea, PlantedFolderIsReplacedAndOursIsKept) {
  TempFolder parent;
  const std::wstring planted = parent / L"work";
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
  ASSERT_TRUE(systest::WriteBytes(planted + L"\\7za.exe", "planted"));
  const std::wstring probe = parent / L"probe";
  EXPECT_EQ(PrepareWorkAreaAt(probe), probe);
  // The probe is a folder this helper made itself; if even that does not read back as sound, the
  // volume keeps no owners or lists, and a planted folder could not be told apart from ours.
  if (!StoredIsSound(probe))
    GTEST_SKIP() << "needs Windows: a work area planted by another account is replaced, ours is kept "
                    "(owners and access lists are not kept here)";
  EXPECT_EQ(PrepareWorkAreaAt(planted), planted);
  // The planted file must not survive into the prepared folder.
  EXPECT_FALSE(Exists(planted + L"\\7za.exe")) << "the planted contents are not in the work area";
  EXPECT_TRUE(StoredIsSound(planted));

  ASSERT_TRUE(systest::WriteBytes(planted + L"\\package", "ours"));
  // A second call on the now-sound folder must keep what was written into it.
  EXPECT_EQ(PrepareWorkAreaAt(planted), planted);
  EXPECT_EQ(systest::ReadBytes(planted + L"\\package"), "ours");
}

TEST(WorkArea, UsersCannotWriteIt) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: a token without Administrators cannot add a file to the work area";
  TempFolder parent;
  const std::wstring work = parent / L"work";
  ASSERT_EQ(PrepareWorkAreaAt(work), work);
  HANDLE process_token = nullptr;
  // The token is duplicated into a restricted one below; Administrators becomes deny-only and
  // DISABLE_MAX_PRIVILEGE drops privileges, leaving a plain user's rights.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process_token));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  SID_AND_ATTRIBUTES deny = {admins, 0};
  HANDLE restricted = nullptr;
  ASSERT_TRUE(CreateRestrictedToken(process_token, DISABLE_MAX_PRIVILEGE, 1, &deny, 0, nullptr, 0, nullptr,
                                    &restricted));
  // While impersonating, CreateFileW is checked against the restricted token rather than the
  // process token.
  ASSERT_TRUE(ImpersonateLoggedOnUser(restricted));
  HANDLE file = CreateFileW((work + L"\\7za.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // The error is taken before RevertToSelf, which could change the thread's last error.
  DWORD error = GetLastError();
  RevertToSelf();
  // A handle opened against expectation is closed before the checks report it.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(restricted);
  CloseHandle(process_token);
}

}  // namespace
