// The one security descriptor of everything the program creates in its cache chain: owner
// Administrators, full access for SYSTEM and Administrators only, nothing inherited from above.
#pragma once

#include "platform/win32.h"
#include "src/base/unique_owner.h"

// The descriptor, converted from its SDDL form. Raises Failure (5, the error) when it cannot be
// made.
UniqueLocalMemory makeProtectedDescriptor();

// Security attributes that carry the descriptor; the handle is not inheritable.
SECURITY_ATTRIBUTES protectedAttributes(const UniqueLocalMemory& descriptor);
