// ConvertStringSecurityDescriptorToSecurityDescriptorW: the SDDL forms of owner, group, DACL and
// SACL with the usual account aliases and right codes, into a self-relative descriptor.
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/security/security_layout.h"

namespace {

using w32::Bytes;

struct Alias {
  const wchar_t* name;
  std::uint64_t authority;
  std::size_t count;
  DWORD subAuthorities[2];
};

constexpr Alias accountAliases[] = {
    {L"SY", 5, 1, {18}},      {L"BA", 5, 2, {32, 544}}, {L"BU", 5, 2, {32, 545}}, {L"BG", 5, 2, {32, 546}},
    {L"WD", 1, 1, {0}},       {L"AU", 5, 1, {11}},      {L"CO", 3, 1, {0}},       {L"CG", 3, 1, {1}},
    {L"LS", 5, 1, {19}},      {L"NS", 5, 1, {20}},      {L"IU", 5, 1, {4}},       {L"NU", 5, 1, {2}},
    {L"AN", 5, 1, {7}},
};

struct Code {
  const wchar_t* name;
  DWORD value;
};

constexpr Code rightCodes[] = {
    {L"GA", GENERIC_ALL},     {L"GR", GENERIC_READ},       {L"GW", GENERIC_WRITE},      {L"GX", GENERIC_EXECUTE},
    {L"RC", READ_CONTROL},    {L"SD", DELETE},             {L"WD", WRITE_DAC},          {L"WO", WRITE_OWNER},
    {L"FA", FILE_ALL_ACCESS}, {L"FR", FILE_GENERIC_READ},  {L"FW", FILE_GENERIC_WRITE}, {L"FX", FILE_GENERIC_EXECUTE},
    {L"KA", 0xF003F},         {L"KR", 0x20019},            {L"KW", 0x20006},            {L"KX", 0x20019},
    {L"CC", 0x1},             {L"DC", 0x2},                {L"LC", 0x4},                {L"SW", 0x8},
    {L"RP", 0x10},            {L"WP", 0x20},               {L"DT", 0x40},               {L"LO", 0x80},
    {L"CR", 0x100},
};

constexpr Code aceTypes[] = {
    {L"A", ACCESS_ALLOWED_ACE_TYPE},
    {L"D", ACCESS_DENIED_ACE_TYPE},
    {L"OA", ACCESS_ALLOWED_OBJECT_ACE_TYPE},
    {L"OD", ACCESS_DENIED_OBJECT_ACE_TYPE},
    {L"AU", SYSTEM_AUDIT_ACE_TYPE},
    {L"AL", SYSTEM_ALARM_ACE_TYPE},
    {L"OU", SYSTEM_AUDIT_OBJECT_ACE_TYPE},
    {L"OL", SYSTEM_ALARM_OBJECT_ACE_TYPE},
    {L"XA", ACCESS_ALLOWED_CALLBACK_ACE_TYPE},
    {L"XD", ACCESS_DENIED_CALLBACK_ACE_TYPE},
    {L"ZA", ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE},
    {L"ML", SYSTEM_MANDATORY_LABEL_ACE_TYPE},
};

constexpr Code aceFlagCodes[] = {
    {L"CI", CONTAINER_INHERIT_ACE}, {L"OI", OBJECT_INHERIT_ACE},        {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},      {L"ID", INHERITED_ACE},             {L"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {L"FA", FAILED_ACCESS_ACE_FLAG},
};

// An ACL's size is a 16-bit field: a longer list cannot be written down.
constexpr std::size_t maxAclBytes = 0xFFFF;

bool isObjectType(BYTE type) {
  return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == SYSTEM_AUDIT_OBJECT_ACE_TYPE || type == SYSTEM_ALARM_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

bool hexValue(std::wstring_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (wchar_t c : text) {
    int digit = (c >= L'0' && c <= L'9') ? c - L'0' : (c >= L'a' && c <= L'f') ? c - L'a' + 10
              : (c >= L'A' && c <= L'F') ? c - L'A' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool decimalValue(std::wstring_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return true;
}

// "S-1-5-32-544" with decimal (or 0x-prefixed authority) numbers.
std::optional<Bytes> parseSidString(std::wstring_view text) {
  if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-') return std::nullopt;
  std::vector<std::uint64_t> numbers;
  std::size_t start = 2;
  while (start <= text.size()) {
    std::size_t end = text.find(L'-', start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view item = text.substr(start, end - start);
    std::uint64_t value = 0;
    bool ok = (item.size() > 2 && item[0] == L'0' && (item[1] == L'x' || item[1] == L'X')) ? hexValue(item.substr(2), value)
                                                                                          : decimalValue(item, value);
    if (!ok) return std::nullopt;
    numbers.push_back(value);
    start = end + 1;
  }
  if (numbers.size() < 2 || numbers[0] != SID_REVISION || numbers.size() - 2 > 15) return std::nullopt;
  std::vector<DWORD> subs;
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFull) return std::nullopt;
    subs.push_back(static_cast<DWORD>(numbers[i]));
  }
  return w32::makeSid(numbers[1], subs.data(), subs.size());
}

std::optional<Bytes> parseSid(std::wstring_view text) {
  for (const Alias& alias : accountAliases) {
    if (text == alias.name) return w32::makeSid(alias.authority, alias.subAuthorities, alias.count);
  }
  return parseSidString(text);
}

// A run of two-letter codes, OR-ed together.
template <std::size_t N>
std::optional<DWORD> combineCodes(std::wstring_view text, const Code (&codes)[N]) {
  if (text.size() % 2 != 0) return std::nullopt;
  DWORD value = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const Code& code : codes) {
      if (text.substr(i, 2) == code.name) {
        value |= code.value;
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return value;
}

std::optional<DWORD> parseRights(std::wstring_view text) {
  std::uint64_t value = 0;
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    if (!hexValue(text.substr(2), value) || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(value);
  }
  return combineCodes(text, rightCodes);
}

std::optional<BYTE> parseAceFlags(std::wstring_view text) {
  auto flags = combineCodes(text, aceFlagCodes);
  if (!flags) return std::nullopt;
  return static_cast<BYTE>(*flags);
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in the GUID's memory layout.
bool parseGuid(std::wstring_view text, Bytes& out) {
  if (text.size() != 36 || text[8] != L'-' || text[13] != L'-' || text[18] != L'-' || text[23] != L'-') return false;
  std::uint64_t data1, data2, data3, data4a, data4b;
  if (!hexValue(text.substr(0, 8), data1) || !hexValue(text.substr(9, 4), data2) || !hexValue(text.substr(14, 4), data3) ||
      !hexValue(text.substr(19, 4), data4a) || !hexValue(text.substr(24, 12), data4b)) {
    return false;
  }
  GUID guid{static_cast<std::uint32_t>(data1), static_cast<std::uint16_t>(data2), static_cast<std::uint16_t>(data3), {}};
  guid.Data4[0] = static_cast<std::uint8_t>(data4a >> 8);
  guid.Data4[1] = static_cast<std::uint8_t>(data4a);
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<std::uint8_t>(data4b >> (40 - 8 * i));
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&guid);
  out.insert(out.end(), bytes, bytes + sizeof guid);
  return true;
}

std::optional<w32::AceSpec> parseAce(std::wstring_view text) {
  std::vector<std::wstring_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(L';', start);
    fields.push_back(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 6) return std::nullopt;  // conditions and resource attributes are not taken
  w32::AceSpec ace;
  bool knownType = false;
  for (const Code& type : aceTypes) {
    if (fields[0] == type.name) {
      ace.type = static_cast<BYTE>(type.value);
      knownType = true;
    }
  }
  auto flags = parseAceFlags(fields[1]);
  auto rights = parseRights(fields[2]);
  auto sid = parseSid(fields[5]);
  if (!knownType || !flags || !rights || !sid) return std::nullopt;
  ace.flags = *flags;
  ace.mask = *rights;
  ace.sid = *sid;
  if (isObjectType(ace.type)) {
    DWORD objectFlags = (fields[3].empty() ? 0 : ACE_OBJECT_TYPE_PRESENT) |
                        (fields[4].empty() ? 0 : ACE_INHERITED_OBJECT_TYPE_PRESENT);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&objectFlags);
    ace.objectPart.assign(bytes, bytes + sizeof objectFlags);
    if (!fields[3].empty() && !parseGuid(fields[3], ace.objectPart)) return std::nullopt;
    if (!fields[4].empty() && !parseGuid(fields[4], ace.objectPart)) return std::nullopt;
  } else if (!fields[3].empty() || !fields[4].empty()) {
    return std::nullopt;
  }
  return ace;
}

struct AclText {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  bool nullAcl = false;
  std::vector<w32::AceSpec> aces;
};

// "P", "AI", "AR" or "NO_ACCESS_CONTROL", then the entries in parentheses.
bool parseAcl(std::wstring_view text, bool discretionary, AclText& acl) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != L'(') {
    std::wstring_view rest = text.substr(i);
    if (rest.substr(0, 17) == L"NO_ACCESS_CONTROL") {
      acl.nullAcl = true;
      i += 17;
    } else if (rest.substr(0, 2) == L"AI") {
      acl.control |= discretionary ? SE_DACL_AUTO_INHERITED : SE_SACL_AUTO_INHERITED;
      i += 2;
    } else if (rest.substr(0, 2) == L"AR") {
      acl.control |= discretionary ? SE_DACL_AUTO_INHERIT_REQ : SE_SACL_AUTO_INHERIT_REQ;
      i += 2;
    } else if (rest[0] == L'P') {
      acl.control |= discretionary ? SE_DACL_PROTECTED : SE_SACL_PROTECTED;
      i += 1;
    } else {
      return false;
    }
  }
  while (i < text.size()) {
    if (text[i] != L'(') return false;
    std::size_t close = text.find(L')', i);
    if (close == std::wstring_view::npos) return false;
    auto ace = parseAce(text.substr(i + 1, close - i - 1));
    if (!ace) return false;
    acl.aces.push_back(*ace);
    i = close + 1;
  }
  return !(acl.nullAcl && !acl.aces.empty());
}

// Where the part that starts at `from` ends: at the next "O:", "G:", "D:" or "S:" outside
// parentheses.
std::size_t partEnd(std::wstring_view text, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == L'(') ++depth;
    if (text[i] == L')') --depth;
    if (depth == 0 && i + 1 < text.size() && text[i + 1] == L':' &&
        (text[i] == L'O' || text[i] == L'G' || text[i] == L'D' || text[i] == L'S')) {
      return i;
    }
  }
  return text.size();
}

// Refusals: a part that is no SID ERROR_INVALID_SID, an ACL that cannot be read or is too long
// for its size field ERROR_INVALID_ACL, anything else ERROR_INVALID_PARAMETER.
std::optional<Bytes> parseDescriptor(std::wstring_view text, DWORD& error) {
  error = ERROR_INVALID_PARAMETER;
  std::optional<Bytes> owner, group, dacl, sacl;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  bool daclPresent = false, saclPresent = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size() || text[i + 1] != L':') return std::nullopt;
    wchar_t part = text[i];
    std::size_t end = partEnd(text, i + 2);
    std::wstring_view body = text.substr(i + 2, end - i - 2);
    if (part == L'O' || part == L'G') {
      auto sid = parseSid(body);
      // A ':' inside is a part that does not exist ("X:"), not a SID that cannot be read.
      if (!sid && body.find(L':') == std::wstring_view::npos) error = ERROR_INVALID_SID;
      if (!sid || (part == L'O' ? owner : group)) return std::nullopt;
      (part == L'O' ? owner : group) = sid;
    } else if (part == L'D' || part == L'S') {
      AclText acl;
      if (!parseAcl(body, part == L'D', acl)) {
        error = ERROR_INVALID_ACL;
        return std::nullopt;
      }
      control |= acl.control;
      (part == L'D' ? daclPresent : saclPresent) = true;
      if (!acl.nullAcl) {
        Bytes built = w32::buildAcl(acl.aces);
        if (built.size() > maxAclBytes) {
          error = ERROR_INVALID_ACL;
          return std::nullopt;
        }
        (part == L'D' ? dacl : sacl) = std::move(built);
      }
    } else {
      return std::nullopt;
    }
    i = end;
  }
  Bytes descriptor = w32::buildSelfRelative(control, owner ? &*owner : nullptr, group ? &*group : nullptr,
                                            sacl ? &*sacl : nullptr, dacl ? &*dacl : nullptr);
  // A null DACL is present without a list: everyone may do everything.
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, descriptor.data(), sizeof header);
  if (daclPresent) header.Control |= SE_DACL_PRESENT;
  if (saclPresent) header.Control |= SE_SACL_PRESENT;
  std::memcpy(descriptor.data(), &header, sizeof header);
  return descriptor;
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR stringSecurityDescriptor, DWORD stringSdRevision,
                                                          PSECURITY_DESCRIPTOR* securityDescriptor,
                                                          PULONG securityDescriptorSize) {
  if (stringSecurityDescriptor == nullptr || securityDescriptor == nullptr) {
    return w32::failWith(ERROR_INVALID_PARAMETER);
  }
  if (stringSdRevision != SDDL_REVISION_1) return w32::failWith(ERROR_UNKNOWN_REVISION);
  std::wstring text;
  for (const wchar_t* c = stringSecurityDescriptor; *c; ++c) {
    if (*c != L' ') text.push_back(*c);  // blanks between the parts carry no meaning
  }
  DWORD error = ERROR_SUCCESS;
  auto descriptor = parseDescriptor(text, error);
  if (!descriptor) return w32::failWith(error);
  HLOCAL memory = w32::copyToLocal(*descriptor);
  if (memory == nullptr) return FALSE;
  *securityDescriptor = memory;
  if (securityDescriptorSize != nullptr) *securityDescriptorSize = static_cast<ULONG>(descriptor->size());
  return TRUE;
}
