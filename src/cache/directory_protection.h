// The verdict on a directory's owner and DACL: only Administrators and Local System may write
// into it or take control of it.
#pragma once

#include "platform/win32.h"

namespace quorvane {

// The rights that allow writing into a directory or taking control of it.
inline constexpr ACCESS_MASK writeOrControlRights = GENERIC_ALL | GENERIC_WRITE | WRITE_OWNER | WRITE_DAC | DELETE |
                                                    FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | FILE_WRITE_EA |
                                                    FILE_APPEND_DATA | FILE_WRITE_DATA;
static_assert(writeOrControlRights == 0x500D0156, "the rights of writing and control");

// True when the owner is Administrators or Local System, a DACL is present, and no entry lets
// anyone else write or take control. Deny, audit and label entries are ignored; object and
// callback allow entries are refused whatever they grant.
bool grantsControlOnlyToAdministrators(PSID owner, PACL dacl);

// The same verdict on a program file or a folder above it, which Windows setups install: the
// owner may also be TrustedInstaller, which owns the system's own folders (Program Files among
// them) and may hold any right, and an inherit-only entry is skipped, since it grants nothing on
// the object itself but only on children made later (each existing child is judged on its own
// entries). `rightsOpenToAnyone` are rights that anyone may hold besides: a folder further up
// may let every user add a subfolder, as the root of a Windows drive does, which changes no
// name below it.
bool grantsControlOnlyToInstallers(PSID owner, PACL dacl, ACCESS_MASK rightsOpenToAnyone);

}  // namespace quorvane
