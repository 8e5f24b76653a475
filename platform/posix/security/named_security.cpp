// GetNamedSecurityInfoW for files and directories: owner, group and DACL derived from the
// host file's owner, mode bits and POSIX ACL entries.
#include "platform/posix/files/host_paths.h"
#include "platform/posix/security/posix_security.h"

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* securityDescriptor) {
  if (objectType != SE_FILE_OBJECT || securityDescriptor == nullptr) return ERROR_INVALID_PARAMETER;
  if (securityInfo & SACL_SECURITY_INFORMATION) return ERROR_PRIVILEGE_NOT_HELD;  // audit entries are not kept
  w32::HostPath host;
  if (!w32::resolveHostPath(objectName, host)) return GetLastError();
  w32::Bytes bytes;
  if (DWORD error = w32::describeHostFile(host.path, securityInfo, bytes)) return error;
  HLOCAL memory = w32::copyToLocal(bytes);
  if (memory == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  w32::DescriptorParts parts;
  w32::readDescriptor(memory, parts);
  if (owner != nullptr) *owner = const_cast<BYTE*>(parts.owner);
  if (group != nullptr) *group = const_cast<BYTE*>(parts.group);
  if (dacl != nullptr) *dacl = const_cast<ACL*>(parts.dacl);
  if (sacl != nullptr) *sacl = nullptr;
  *securityDescriptor = memory;
  return ERROR_SUCCESS;
}
