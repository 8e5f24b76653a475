// The cache directory's protection verdict on descriptors that each build's own advapi32 makes
// from SDDL: one table for the POSIX platform and for Wine. Each row prints what the conversion
// and the descriptor calls return and the verdict; a verdict other than the row's expected one
// makes the probe exit 1, so the table is also the verdict's test on both builds.
//
// Rows kept out, each with the reason; their verdicts are proven on descriptors built byte by
// byte in tests/unit/product/directory_protection_test.cpp, the POSIX platform's parser in
// tests/unit/platform/w32_security_test.cpp:
// - a null DACL, "D:NO_ACCESS_CONTROL": Wine 8 makes an empty DACL of it (a null one on Windows);
// - object entries, "OA" and "OD", with or without a GUID: Wine 8 refuses them (1705);
// - callback entries, "XA" with a condition: neither parser takes them (87 here, 1336 on Wine);
// - an unknown entry type, "D:(Q;;FA;;;SY)": Wine 8 answers 1705, the POSIX platform 1336 as for any
//   ACL it cannot read;
// - a repeated part, "O:BAO:BA": Wine 8 takes the last one, the POSIX platform refuses (87).
#include <cstdio>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "src/cache/directory_protection.h"
#include "tests/conformance/probe_output.h"

using namespace quorvane;

namespace {

enum Verdict { refused, accepted, notADescriptor };

struct Case {
  const char* id;
  const wchar_t* sddl;
  Verdict expected;
};

// Users (BU), Everyone (WD), Authenticated Users (AU) and a user SID, each with a write right.
const Case cases[] = {
    {"sound", L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", accepted},
    {"owner-system", L"O:SYG:SYD:P(A;OICI;FA;;;SY)", accepted},
    {"owner-users", L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", refused},
    {"owner-everyone", L"O:WDD:P(A;OICI;FA;;;BA)", refused},
    {"owner-user", L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;OICI;FA;;;BA)", refused},
    {"no-owner", L"D:P(A;OICI;FA;;;BA)", refused},
    {"users-read-execute", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", accepted},
    {"everyone-read-mask", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)", accepted},
    {"users-generic-write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GW;;;BU)", refused},
    {"users-generic-all", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GA;;;BU)", refused},
    {"users-file-write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;FW;;;BU)", refused},
    {"users-add-file", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;BU)", refused},
    {"users-add-subdirectory", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x4;;;BU)", refused},
    {"users-delete-child", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x40;;;BU)", refused},
    {"users-write-attributes", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x100;;;BU)", refused},
    {"everyone-write-dac", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;WD)", refused},
    {"everyone-write-owner", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WO;;;WD)", refused},
    {"everyone-delete", L"O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;WD)", refused},
    {"authenticated-generic-write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GW;;;AU)", refused},
    {"authenticated-modify", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", refused},
    {"user-sid-generic-write", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GW;;;S-1-5-21-1004336348-1177238915-682003330-1001)",
     refused},
    {"user-sid-write-data", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;S-1-5-21-1004336348-1177238915-682003330-1001)",
     refused},
    // Inherit-only entries grant the files made inside: a write right there is refused too.
    {"users-inherit-only-write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GW;;;BU)", refused},
    {"creator-owner-inherit-only", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)", refused},
    {"system-inherit-only", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;SY)", accepted},
    {"deny-everyone", L"O:BAD:P(D;OICI;FA;;;WD)(A;OICI;FA;;;BA)", accepted},
    {"deny-then-users-write", L"O:BAD:P(D;;FA;;;WD)(A;OICI;FA;;;BA)(A;;GW;;;BU)", refused},
    {"empty-dacl", L"O:BAD:P", accepted},
    {"no-dacl", L"O:BAG:BA", refused},
    {"audit-in-sacl", L"O:BAD:P(A;OICI;FA;;;BA)S:(AU;SA;FA;;;WD)", accepted},
    {"not-sddl", L"O:BAD:P(A;;FA;;;XX)", notADescriptor},
    {"unknown-right", L"O:BAD:P(A;;ZZ;;;BA)", notADescriptor},
    {"unbalanced", L"O:BAD:P(A;;FA;;;BA", notADescriptor},
    {"unknown-flag", L"D:(A;ZZ;FA;;;SY)", notADescriptor},
    {"missing-field", L"D:(A;;FA;;SY)", notADescriptor},
    {"unknown-owner", L"O:XX", notADescriptor},
    {"bad-owner-sid", L"O:S-2-5-18", notADescriptor},
    {"unknown-part", L"X:BA", notADescriptor},
    {"unknown-part-after-owner", L"O:BAX:(A;;FA;;;WD)", notADescriptor},
    {"lower-case-part", L"d:(A;;FA;;;WD)", notADescriptor},
};

const char* verdictName(Verdict verdict) {
  return verdict == accepted ? "accepted" : verdict == refused ? "refused" : "no-descriptor";
}

}  // namespace

// The SID calls that the verdict makes: CreateWellKnownSid with its two-call size, EqualSid,
// and GetAce beyond the last entry.
void sidRows() {
  const struct {
    const char* id;
    WELL_KNOWN_SID_TYPE type;
  } sids[] = {{"sid-administrators", WinBuiltinAdministratorsSid},
              {"sid-local-system", WinLocalSystemSid},
              {"sid-everyone", WinWorldSid},
              {"sid-users", WinBuiltinUsersSid}};
  BYTE first[SECURITY_MAX_SID_SIZE];
  DWORD firstSize = sizeof first;
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, first, &firstSize);
  for (const auto& s : sids) {
    DWORD needed = 0;
    SetLastError(0);
    BOOL sized = CreateWellKnownSid(s.type, nullptr, nullptr, &needed);
    DWORD sizingError = GetLastError();
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL made = CreateWellKnownSid(s.type, nullptr, sid, &size);
    probe::Row(s.id)
        .field(sized ? "sized-without-buffer" : "needs|" + probe::number(sizingError) + "|" + probe::number(needed))
        .field(made ? "made|" + probe::number(size) + "|valid=" + probe::number(IsValidSid(sid) ? 1 : 0) +
                          "|length=" + probe::number(GetLengthSid(sid))
                    : "failed|" + probe::number(GetLastError()))
        .field("equals-administrators=" + probe::number(made && EqualSid(sid, first) ? 1 : 0));
  }
  DWORD tooSmall = 8;
  BYTE shortBuffer[8];
  BOOL made = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, shortBuffer, &tooSmall);
  probe::Row("sid-buffer-too-small").field(made ? "made" : "fail|" + probe::number(GetLastError())).field(
      probe::number(tooSmall));

  PSECURITY_DESCRIPTOR raw = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;FA;;;SY)", SDDL_REVISION_1, &raw, nullptr)) {
    UniqueLocalMemory descriptor(raw);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted);
    LPVOID entry = nullptr;
    probe::Row("get-ace-0").field(GetAce(dacl, 0, &entry) ? "ok" : "fail|" + probe::number(GetLastError()));
    probe::Row("get-ace-beyond").field(GetAce(dacl, 1, &entry) ? "ok" : "fail|" + probe::number(GetLastError()));
  }
}

int main() {
  sidRows();
  bool allAsExpected = true;
  for (const Case& c : cases) {
    probe::Row row(c.id);
    PSECURITY_DESCRIPTOR raw = nullptr;
    ULONG size = 0;
    Verdict verdict = notADescriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &raw, &size)) {
      row.field("convert-failed").field(probe::number(GetLastError()));
    } else {
      UniqueLocalMemory descriptor(raw);
      PSID owner = nullptr;
      BOOL ownerDefaulted = FALSE;
      BOOL daclPresent = FALSE;
      BOOL daclDefaulted = FALSE;
      PACL dacl = nullptr;
      BOOL gotOwner = GetSecurityDescriptorOwner(raw, &owner, &ownerDefaulted);
      BOOL gotDacl = GetSecurityDescriptorDacl(raw, &daclPresent, &dacl, &daclDefaulted);
      row.field("valid=" + probe::number(IsValidSecurityDescriptor(raw) ? 1 : 0))
          .field("owner=" + std::string(gotOwner ? (owner ? "sid" : "none") : "failed"))
          .field("owner-length=" + probe::number(owner ? GetLengthSid(owner) : 0))
          .field("dacl=" + std::string(!gotDacl ? "failed" : !daclPresent ? "absent" : dacl ? "present" : "null"))
          .field("entries=" + probe::number(dacl ? dacl->AceCount : 0));
      verdict = grantsControlOnlyToAdministrators(owner, daclPresent ? dacl : nullptr) ? accepted : refused;
    }
    row.field(verdictName(verdict));
    if (verdict != c.expected) {
      row.field(std::string("expected ") + verdictName(c.expected));
      allAsExpected = false;
    }
  }
  return allAsExpected ? 0 : 1;
}
