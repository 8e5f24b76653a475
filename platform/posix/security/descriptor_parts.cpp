// The owner and the DACL of a self-relative descriptor, as pointers into it.
#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/security/security_layout.h"
#include "platform/posix/security/w32_security.h"

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR securityDescriptor, PSID* owner, LPBOOL ownerDefaulted) {
  w32::DescriptorParts parts;
  if (owner == nullptr || ownerDefaulted == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  if (!w32::readDescriptor(securityDescriptor, parts)) return w32::failWith(ERROR_INVALID_SECURITY_DESCR);
  *owner = const_cast<BYTE*>(parts.owner);  // null when the descriptor has no owner
  *ownerDefaulted = (parts.control & SE_OWNER_DEFAULTED) != 0;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, LPBOOL daclPresent, PACL* dacl,
                               LPBOOL daclDefaulted) {
  w32::DescriptorParts parts;
  if (daclPresent == nullptr || dacl == nullptr || daclDefaulted == nullptr) {
    return w32::failWith(ERROR_INVALID_PARAMETER);
  }
  if (!w32::readDescriptor(securityDescriptor, parts)) return w32::failWith(ERROR_INVALID_SECURITY_DESCR);
  *daclPresent = parts.daclPresent;
  if (parts.daclPresent) {
    *dacl = const_cast<ACL*>(parts.dacl);  // null: a null DACL, which grants everything
    *daclDefaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
  }
  return TRUE;
}
