// The verdict on a directory's owner and DACL: only Administrators and Local System may write
// into it or take control of it.
#pragma once

#include "platform/win32.h"

// The rights that allow writing into a directory or taking control of it.
inline constexpr ACCESS_MASK writeOrControlRights = GENERIC_ALL | GENERIC_WRITE | WRITE_OWNER | WRITE_DAC | DELETE |
                                                    FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | FILE_WRITE_EA |
                                                    FILE_APPEND_DATA | FILE_WRITE_DATA;
static_assert(writeOrControlRights == 0x500D0156, "the rights of writing and control");

// True when the owner is Administrators or Local System, a DACL is present, and no entry lets
// anyone else write or take control. Deny, audit and label entries are ignored; object and
// callback allow entries are refused whatever they grant.
bool grantsControlOnlyToAdministrators(PSID owner, PACL dacl);
