// The one security descriptor of everything the program creates in its cache chain: owner
// Administrators, full access for SYSTEM and Administrators only, nothing inherited from above.
#pragma once

#include "platform/win32.h"

namespace quorvane {

// Owner and group Administrators; a protected DACL, so that nothing the parent hands down is
// merged in, with full access, inherited by files and subdirectories, for Local System and
// Administrators only.
inline constexpr wchar_t protectedSddl[] = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Security attributes that carry the descriptor; the handle is not inheritable. The descriptor is
// converted from its SDDL form once and kept for the process. Raises Failure (5, the error) when
// it cannot be made.
SECURITY_ATTRIBUTES protectedAttributes();

}  // namespace quorvane
