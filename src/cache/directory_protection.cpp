#include "src/cache/directory_protection.h"

namespace quorvane {

namespace {

constexpr DWORD sidBufferSize = SECURITY_MAX_SID_SIZE;

// NT SERVICE\TrustedInstaller, S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464: a
// service SID, derived from the service's name, for which Windows has no well-known SID type.
constexpr BYTE trustedInstaller[] = {1,    6,    0,    0,    0,    0,    0,    5,    80,   0,    0,    0,
                                     0xB5, 0x89, 0xFB, 0x38, 0x19, 0x84, 0xC2, 0xCB, 0x5C, 0x6C, 0x23, 0x6D,
                                     0x57, 0x00, 0x77, 0x6E, 0xC0, 0x02, 0x64, 0x87};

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

// Who may hold write and control rights, and which entries count.
struct ControlRule {
  bool trustedInstallerToo;
  bool skipInheritOnly;
  ACCESS_MASK rightsOpenToAnyone;
};

constexpr ControlRule cacheRule{false, false, 0};

bool isTrustedInstaller(PSID sid) {
  return IsValidSid(sid) && GetLengthSid(sid) == sizeof trustedInstaller &&
         EqualSid(sid, const_cast<BYTE*>(trustedInstaller));
}

bool isAdministrative(AdministrativeSids& sids, const ControlRule& rule, PSID sid) {
  return EqualSid(sid, sids.administrators) || EqualSid(sid, sids.localSystem) ||
         (rule.trustedInstallerToo && isTrustedInstaller(sid));
}

// Object and callback allow entries carry conditions this check cannot judge.
bool isConditionalAllow(BYTE type) {
  return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

bool grantsControlOnlyUnder(const ControlRule& rule, PSID owner, PACL dacl) {
  AdministrativeSids sids = buildAdministrativeSids();
  if (!sids.built || owner == nullptr || dacl == nullptr || !isAdministrative(sids, rule, owner)) return false;
  const ACCESS_MASK refused = writeOrControlRights & ~rule.rightsOpenToAnyone;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (rule.skipInheritOnly && (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (isConditionalAllow(header->AceType)) return false;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & refused) != 0 && !isAdministrative(sids, rule, sid)) return false;
  }
  return true;
}

}  // namespace

bool grantsControlOnlyToAdministrators(PSID owner, PACL dacl) { return grantsControlOnlyUnder(cacheRule, owner, dacl); }

bool grantsControlOnlyToInstallers(PSID owner, PACL dacl, ACCESS_MASK rightsOpenToAnyone) {
  return grantsControlOnlyUnder({true, true, rightsOpenToAnyone}, owner, dacl);
}

}  // namespace quorvane
