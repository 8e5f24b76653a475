#include "src/cache/directory_protection.h"

namespace {

constexpr DWORD sidBufferSize = SECURITY_MAX_SID_SIZE;

struct AdministrativeSids {
  BYTE administrators[sidBufferSize];
  BYTE localSystem[sidBufferSize];
  bool built = false;
};

AdministrativeSids buildAdministrativeSids() {
  AdministrativeSids sids{};
  DWORD administratorsSize = sidBufferSize;
  DWORD localSystemSize = sidBufferSize;
  sids.built = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sids.administrators, &administratorsSize) &&
               CreateWellKnownSid(WinLocalSystemSid, nullptr, sids.localSystem, &localSystemSize);
  return sids;
}

bool isAdministrative(AdministrativeSids& sids, PSID sid) {
  return EqualSid(sid, sids.administrators) || EqualSid(sid, sids.localSystem);
}

// Object and callback allow entries carry conditions this check cannot judge.
bool isConditionalAllow(BYTE type) {
  return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

bool grantsControlOnlyToAdministrators(PSID owner, PACL dacl) {
  AdministrativeSids sids = buildAdministrativeSids();
  if (!sids.built || owner == nullptr || dacl == nullptr || !isAdministrative(sids, owner)) return false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (isConditionalAllow(header->AceType)) return false;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & writeOrControlRights) != 0 && !isAdministrative(sids, sid)) return false;
  }
  return true;
}
