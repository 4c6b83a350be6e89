/*
 * Describes trace-file platforms and version ids, and converts multi-byte values between byte
 * orders. One constant table links each software platform to its file byte, name message and
 * hardware. rowOf looks up rows by platform and fromFileByte looks them up by byte; platforms
 * missing from the table fall back to unknown messages. The host byte order is fixed once at
 * static initialization, and checkMachineTypeAndReverseBytes consults it.
 */
#include "kxplatfm.hpp"

#include <cstring>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "platform/osversion.hpp"

namespace {

// Both platform and fileByte are unique across the table, so each lookup direction finds at most
// one row.
struct PlatformRow {
    kxSoftwarePlatform::TSoftwarePlatform platform;
    uint8_t fileByte;
    IResourceId nameMessage;
    kxHardwarePlatform::THardwarePlatform hardware;
};

constexpr PlatformRow kPlatformTable[] = {
    {kxSoftwarePlatform::kHalvern, 0x01, kMessageSoftwareHalvern, kxHardwarePlatform::kDraxel},
    {kxSoftwarePlatform::kQuintor, 0x11, kMessageSoftwareQuintor, kxHardwarePlatform::kVonter},
    {kxSoftwarePlatform::kUXA, 0x21, kMessageSoftwareUXA, kxHardwarePlatform::kSabrel},
    {kxSoftwarePlatform::kWindows, 0x30, kMessageSoftwareWindows, kxHardwarePlatform::kPC},
    {kxSoftwarePlatform::kWindows95, 0x31, kMessageSoftwareWindows95, kxHardwarePlatform::kPC},
    {kxSoftwarePlatform::kWindows98, 0x32, kMessageSoftwareWindows98, kxHardwarePlatform::kPC},
    {kxSoftwarePlatform::kWindowsNT, 0x33, kMessageSoftwareWindowsNT, kxHardwarePlatform::kPC},
    {kxSoftwarePlatform::kWindows2000, 0x34, kMessageSoftwareWindows2000, kxHardwarePlatform::kPC},
    {kxSoftwarePlatform::kPelmar, 0x41, kMessageSoftwarePelmar, kxHardwarePlatform::kPC},
};

// A linear scan that returns nullptr for a platform without a row, such as kUnknown.
const PlatformRow* rowOf(kxSoftwarePlatform::TSoftwarePlatform platform) {
    for (const PlatformRow& row : kPlatformTable)
        if (row.platform == platform) return &row;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// kxHardwarePlatform

std::string kxHardwarePlatform::asString() const {
    // Any other value, including kUnknownHardware, gets the unknown-hardware message.
    switch (_hardwarePlatform) {
        case kDraxel: return kxMessage(kMessageHardwareDraxel).asString();
        case kVonter: return kxMessage(kMessageHardwareVonter).asString();
        case kSabrel: return kxMessage(kMessageHardwareSabrel).asString();
        case kPC: return kxMessage(kMessageHardwarePC).asString();
        default: return kxMessage(kMessageUnknownHardware).asString();
    }
}

// ---------------------------------------------------------------------------
// kxSoftwarePlatform

kxSoftwarePlatform kxSoftwarePlatform::fromFileByte(uint8_t fileByte) {
    // kNotSpecified yields the running system's platform from current().
    if (fileByte == kNotSpecified) return kxSoftwarePlatform(current());
    for (const PlatformRow& row : kPlatformTable)
        if (row.fileByte == fileByte) return kxSoftwarePlatform(row.platform);
    // An unmatched byte becomes kUnknown but keeps the byte, so fileByte() returns it unchanged
    // and asString() can show it.
    kxSoftwarePlatform unknown(kUnknown);
    unknown._unknownFileByte = fileByte;
    return unknown;
}

uint8_t kxSoftwarePlatform::fileByte() const {
    const PlatformRow* row = rowOf(_softwarePlatform);
    return row ? row->fileByte : _unknownFileByte;
}

// No version record, or an unlisted platform id, gives kWindows. For example, platformId 2 with
// majorVersion 5 gives kWindows2000, and with majorVersion 4 gives kWindowsNT.
kxSoftwarePlatform::TSoftwarePlatform kxSoftwarePlatform::current() {
    std::optional<platform::OsVersion> version = platform::osVersion().version();
    if (!version) return kWindows;
    switch (version->platformId) {
        case 1:  // the Windows 9x family
            if (version->minorVersion == 0) return kWindows95;
            if (version->minorVersion == 10) return kWindows98;
            return kWindows;
        case 2:  // the NT family
            return version->majorVersion > 4 ? kWindows2000 : kWindowsNT;
        default: return kWindows;
    }
}

kxHardwarePlatform kxSoftwarePlatform::hardwarePlatform() const {
    const PlatformRow* row = rowOf(_softwarePlatform);
    return kxHardwarePlatform(row ? row->hardware : kxHardwarePlatform::kUnknownHardware);
}

std::string kxSoftwarePlatform::asString() const {
    const PlatformRow* row = rowOf(_softwarePlatform);
    if (row) return kxMessage(row->nameMessage).asString();
    // Unknown platforms show their stored byte as a '0x' prefix followed by the hex text from its
    // seventh character on.
    return kxMessage(kMessageUnknownPlatform, "0x" + kxIntegerMath::asHexString(_unknownFileByte, false).substr(6))
        .asString();
}

// ---------------------------------------------------------------------------
// kxVersionId

const kxVersionId kxVersionId::kCurrentVersionId(4, 0, 0, 0);

// Each part is narrowed to 16 bits, so only values up to 32767 keep their number.
kxVersionId::kxVersionId(uint32_t version, uint32_t release, uint32_t serviceLevel, uint32_t fixLevel)
    : _versionNumber(static_cast<int16_t>(version)),
      _releaseNumber(static_cast<int16_t>(release)),
      _serviceLevel(static_cast<int16_t>(serviceLevel)),
      _fixLevel(static_cast<int16_t>(fixLevel)) {}

std::string kxVersionId::asString() const {
    if (_versionNumber >= 100) return kxIntegerMath::asDecimalString(static_cast<int32_t>(_versionNumber));
    return kxIntegerMath::asDecimalString(static_cast<int32_t>(_versionNumber)) + "." +
           kxIntegerMath::asDecimalString(static_cast<int32_t>(_releaseNumber)) + "." +
           kxIntegerMath::asDecimalString(static_cast<int32_t>(_serviceLevel)) + "." +
           kxIntegerMath::asDecimalString(static_cast<int32_t>(_fixLevel));
}

// ---------------------------------------------------------------------------
// kxStructConverter

namespace {
// Inspects the lowest-addressed byte of the integer 1, which holds 1 only on a host that stores
// the low byte first.
bool littleEndianHost() {
    const uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}
}  // namespace

const bool kxStructConverter::kRunningInLittleEndianMode = littleEndianHost();

void kxStructConverter::reverseBytes(void* p, size_t theSize) {
    KX_ASSERT_PARAMETER(theSize >= sizeof(char) && theSize <= sizeof(TSignedLongLong));
    unsigned char* bytes = static_cast<unsigned char*>(p);
    // Swaps mirrored pairs from both ends. For theSize 4 the bound (4 - 1) / 2 is 1, so bytes 0
    // and 3 swap, then bytes 1 and 2; for theSize 1 the single byte swaps with itself.
    for (size_t i = 0; i <= (theSize - 1) / 2; ++i) {
        const size_t j = theSize - 1 - i;
        const unsigned char b = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = b;
    }
}

// Reverses only on hosts that are not little-endian, so little-endian data and host order match in
// either direction.
void kxStructConverter::checkMachineTypeAndReverseBytes(void* p, size_t theSize) {
    if (!kRunningInLittleEndianMode) reverseBytes(p, theSize);
}
