// The Authenticode hash of a PE image, in the form that leaves no two readings of the format:
// the headers up to SizeOfHeaders, the sections' raw data, which must follow them in order
// without a gap, any data after the last section, then the certificate table, which must fill
// the rest of the file. What lies in between is then hashed by every Authenticode tool alike, so
// one linear pass over the file with three holes is the hash; an image of another shape is
// refused rather than hashed one way here and another way by a signer.
#include "tools/installer-client/authenticode_digest.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/cache/file_primitives.h"
#include "src/integrity/file_digest.h"
#include "src/integrity/sha256_hash.h"

namespace quorvane {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t dosHeaderSize = 64;
constexpr std::size_t peHeaderOffsetField = 0x3C;
constexpr std::uint64_t peSignatureAndCoffHeaderSize = 24;
constexpr std::size_t sectionCountField = 6;        // in the COFF header, after the signature
constexpr std::size_t optionalHeaderSizeField = 20;
constexpr std::size_t sizeOfHeadersField = 60;      // in both forms of the optional header
constexpr std::size_t checkSumField = 64;
constexpr std::uint64_t checkSumSize = 4;
constexpr std::uint64_t directoryEntrySize = 8;
constexpr std::uint32_t certificateTableEntry = 4;
constexpr std::uint64_t sectionHeaderSize = 40;
constexpr std::size_t rawDataSizeField = 16;
constexpr std::size_t rawDataPointerField = 20;
constexpr std::uint64_t certificateAlignment = 8;
constexpr std::uint64_t winCertificateHeaderSize = 8;  // dwLength, wRevision, wCertificateType
constexpr DWORD readBlockSize = 131072;

struct OptionalHeaderForm {
  std::uint16_t magic;
  std::size_t directoryCountField;
  std::size_t directories;
};
constexpr OptionalHeaderForm optionalHeaderForms[] = {
    {0x10B, 92, 96},    // PE32
    {0x20B, 108, 112},  // PE32+
};

std::uint32_t readU16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t readU32(const Bytes& bytes, std::size_t at) {
  return readU16(bytes, at) | readU16(bytes, at + 2) << 16;
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Whole ranges of the held file; a range that runs past its end gives nothing.
class ImageFile {
 public:
  explicit ImageFile(HANDLE file) : file_(file), size_(getFileSizeChecked(file)) {}

  std::uint64_t size() const { return size_; }

  std::optional<Bytes> read(std::uint64_t offset, std::uint64_t count) const {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    Bytes bytes(static_cast<std::size_t>(count));
    seekChecked(file_, offset);
    for (std::size_t done = 0; done < bytes.size();) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, readBlockSize));
      const DWORD got = readSomeChecked(file_, bytes.data() + done, want);
      if (got == 0) return std::nullopt;  // shorter than its size said a moment ago
      done += got;
    }
    return bytes;
  }

  // Adds [offset, end) to the hash, block by block.
  bool hashRange(Sha256Hash& hash, std::uint64_t offset, std::uint64_t end) const {
    for (std::uint64_t at = offset; at < end;) {
      const std::uint64_t count = std::min<std::uint64_t>(end - at, readBlockSize);
      std::optional<Bytes> block = read(at, count);
      if (!block) return false;
      hash.add(block->data(), block->size());
      at += count;
    }
    return true;
  }

 private:
  HANDLE file_;
  std::uint64_t size_;
};

// Where the three holes lie and where the hashed bytes end.
struct HashedLayout {
  std::uint64_t checkSum = 0;
  std::uint64_t certificateEntry = 0;
  std::uint64_t sizeOfHeaders = 0;
  std::uint64_t end = 0;  // the certificate table's offset, or the file's size when unsigned
};

const OptionalHeaderForm* formOf(const Bytes& optional) {
  if (optional.size() < 2) return nullptr;
  for (const OptionalHeaderForm& form : optionalHeaderForms) {
    if (readU16(optional, 0) == form.magic) return &form;
  }
  return nullptr;
}

// The end of the sections' raw data, which must start at SizeOfHeaders and follow one another.
std::optional<std::uint64_t> endOfSections(const Bytes& table, std::uint64_t sizeOfHeaders) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sections;  // raw data pointer, size
  for (std::size_t at = 0; at < table.size(); at += sectionHeaderSize) {
    const std::uint64_t size = readU32(table, at + rawDataSizeField);
    if (size != 0) sections.emplace_back(readU32(table, at + rawDataPointerField), size);
  }
  std::sort(sections.begin(), sections.end());
  std::uint64_t next = sizeOfHeaders;
  for (const auto& [pointer, size] : sections) {
    if (pointer != next) return std::nullopt;  // a gap, or data that two sections share
    next += size;
  }
  return next;
}

// The certificate table must fill the end of the file with one signature, padded to 8 bytes.
bool certificateTableIsWhole(const ImageFile& image, std::uint64_t offset, std::uint64_t size,
                             std::uint64_t sectionsEnd) {
  if (offset % certificateAlignment != 0 || offset < sectionsEnd || offset + size != image.size() ||
      size < winCertificateHeaderSize) {
    return false;
  }
  std::optional<Bytes> header = image.read(offset, winCertificateHeaderSize);
  if (!header) return false;
  const std::uint64_t length = readU32(*header, 0);
  return length >= winCertificateHeaderSize && roundUp(length, certificateAlignment) == size;
}

std::optional<HashedLayout> readLayout(const ImageFile& image) {
  std::optional<Bytes> dos = image.read(0, dosHeaderSize);
  if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
  const std::uint64_t peHeader = readU32(*dos, peHeaderOffsetField);
  std::optional<Bytes> coff = image.read(peHeader, peSignatureAndCoffHeaderSize);
  if (!coff || readU32(*coff, 0) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const std::uint64_t optionalOffset = peHeader + peSignatureAndCoffHeaderSize;
  const std::uint64_t optionalSize = readU16(*coff, optionalHeaderSizeField);
  std::optional<Bytes> optional = image.read(optionalOffset, optionalSize);
  if (!optional) return std::nullopt;
  const OptionalHeaderForm* form = formOf(*optional);
  if (!form || optionalSize < form->directories) return std::nullopt;
  const std::uint64_t directoryCount = readU32(*optional, form->directoryCountField);
  if (directoryCount <= certificateTableEntry ||
      directoryCount > (optionalSize - form->directories) / directoryEntrySize) {
    return std::nullopt;  // no certificate table entry, or directories past the optional header
  }
  HashedLayout layout;
  layout.checkSum = optionalOffset + checkSumField;
  layout.certificateEntry = optionalOffset + form->directories + certificateTableEntry * directoryEntrySize;
  layout.sizeOfHeaders = readU32(*optional, sizeOfHeadersField);

  const std::uint64_t sectionTable = optionalOffset + optionalSize;
  const std::uint64_t sectionCount = readU16(*coff, sectionCountField);
  if (sectionTable + sectionCount * sectionHeaderSize > layout.sizeOfHeaders) return std::nullopt;
  std::optional<Bytes> table = image.read(sectionTable, sectionCount * sectionHeaderSize);
  if (!table) return std::nullopt;  // SizeOfHeaders past the end of the file
  std::optional<std::uint64_t> sectionsEnd = endOfSections(*table, layout.sizeOfHeaders);
  if (!sectionsEnd || *sectionsEnd > image.size()) return std::nullopt;

  const std::uint64_t tableOffset = readU32(*optional, layout.certificateEntry - optionalOffset);
  const std::uint64_t tableSize = readU32(*optional, layout.certificateEntry - optionalOffset + 4);
  if (tableOffset == 0 && tableSize == 0) {
    layout.end = image.size();
  } else if (certificateTableIsWhole(image, tableOffset, tableSize, *sectionsEnd)) {
    layout.end = tableOffset;
  } else {
    return std::nullopt;
  }
  return layout;
}

}  // namespace

std::wstring computeAuthenticodeDigest(HANDLE file) {
  const ImageFile image(file);
  std::optional<HashedLayout> layout = readLayout(image);
  if (!layout) return std::wstring();
  std::optional<Bytes> headers = image.read(0, layout->sizeOfHeaders);
  if (!headers) return std::wstring();
  const std::uint8_t* bytes = headers->data();
  Sha256Hash hash;
  hash.add(bytes, layout->checkSum);
  hash.add(bytes + layout->checkSum + checkSumSize, layout->certificateEntry - layout->checkSum - checkSumSize);
  hash.add(bytes + layout->certificateEntry + directoryEntrySize,
           layout->sizeOfHeaders - layout->certificateEntry - directoryEntrySize);
  if (!image.hashRange(hash, layout->sizeOfHeaders, layout->end)) return std::wstring();
  const Bytes padding(roundUp(layout->end, certificateAlignment) - layout->end, 0);
  hash.add(padding.data(), padding.size());
  return hash.finish();
}

std::wstring computeFetcherPin(HANDLE file) {
  char magic[2] = {};
  seekChecked(file, 0);
  const DWORD read = readSomeChecked(file, magic, sizeof magic);
  seekChecked(file, 0);
  if (read == sizeof magic && magic[0] == 'M' && magic[1] == 'Z') return computeAuthenticodeDigest(file);
  return computeDigestOfOpenFile(file, [](std::uint64_t) {});
}

}  // namespace quorvane
