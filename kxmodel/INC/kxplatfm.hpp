// Software and hardware platforms, format version ids and the byte-order
// converter of the trace-file records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class kxHardwarePlatform {
public:
    // kUnknownHardware: the hardware of a software platform that is not in
    // the table.
    enum THardwarePlatform : uint8_t { kDraxel = 0, kVonter = 1, kSabrel = 2, kPC = 3, kUnknownHardware = 0xFF };

    // The hardware of this machine.
    kxHardwarePlatform() : _hardwarePlatform(current()) {}
    kxHardwarePlatform(THardwarePlatform platform) : _hardwarePlatform(platform) {}

    static THardwarePlatform current() { return kPC; }
    THardwarePlatform value() const { return _hardwarePlatform; }
    // The text of the platform's name message.
    std::string asString() const;
    bool operator==(const kxHardwarePlatform& other) const { return _hardwarePlatform == other._hardwarePlatform; }

private:
    THardwarePlatform _hardwarePlatform;
};

class kxSoftwarePlatform {
public:
    // kUnknown: a platform byte of a trace file that is not in the table.
    enum TSoftwarePlatform : uint8_t {
        kHalvern = 0,
        kQuintor = 1,
        kUXA = 2,
        kWindows = 3,
        kWindowsNT = 4,
        kWindows95 = 5,
        kWindows98 = 6,
        kWindows2000 = 7,
        kPelmar = 8,
        kUnknown = 0xFF
    };
    // The platform byte of a trace file's information section that stands for
    // the machine that reads the file.
    static constexpr uint8_t kNotSpecified = 0x00;

    // The platform of this machine.
    kxSoftwarePlatform() : _softwarePlatform(current()) {}
    kxSoftwarePlatform(TSoftwarePlatform platform) : _softwarePlatform(platform) {}

    // By the platform byte of a trace file: 0x00 is this machine's platform; a
    // byte outside the table gives kUnknown, which keeps the byte so that
    // fileByte() gives it back unchanged.
    static kxSoftwarePlatform fromFileByte(uint8_t fileByte);
    // The platform byte to store in a trace file.
    uint8_t fileByte() const;

    // From the system's version: the 9x family by minor version (0: Windows
    // 95, 10: Windows 98), the NT family by major version (above 4: Windows
    // 2000), kWindows when the system cannot tell.
    static TSoftwarePlatform current();

    TSoftwarePlatform value() const { return _softwarePlatform; }
    kxHardwarePlatform hardwarePlatform() const;
    // The text of the platform's name message; for kUnknown, a text with the
    // file byte in hexadecimal.
    std::string asString() const;
    bool operator==(const kxSoftwarePlatform& other) const {
        return _softwarePlatform == other._softwarePlatform && _unknownFileByte == other._unknownFileByte;
    }

private:
    TSoftwarePlatform _softwarePlatform;
    uint8_t _unknownFileByte = kNotSpecified;  // the byte behind kUnknown
};

// The four-part version id of a trace-file header: version, release, service
// level and fix level, each a signed 16-bit integer.
class kxVersionId {
public:
    // Each part is stored in 16 bits.
    kxVersionId(uint32_t version, uint32_t release, uint32_t serviceLevel, uint32_t fixLevel);

    // The version that this system writes and reads: 4.0.0.0.
    static const kxVersionId kCurrentVersionId;

    int16_t versionNumber() const { return _versionNumber; }
    int16_t releaseNumber() const { return _releaseNumber; }
    int16_t serviceLevel() const { return _serviceLevel; }
    int16_t fixLevel() const { return _fixLevel; }

    // This version number is at least the other's; the other parts play no
    // part.
    bool isCompatibleWith(const kxVersionId& other) const { return _versionNumber >= other._versionNumber; }
    // "4.0.0.0"; a version number of 100 or more alone ("1999").
    std::string asString() const;

private:
    int16_t _versionNumber;
    int16_t _releaseNumber;
    int16_t _serviceLevel;
    int16_t _fixLevel;
};

// Byte-order conversion of the trace-file records for a big-endian host; on
// the little-endian hosts of this system it changes nothing.  The overloads
// for the records themselves belong with the record layouts.
class kxStructConverter {
public:
    using TSignedLongLong = int64_t;

    static const bool kRunningInLittleEndianMode;

    static void convertStruct(char&) {}
    static void convertStruct(uint8_t&) {}
    static void convertStruct(int16_t& value) { checkMachineTypeAndReverseBytes(&value, sizeof value); }
    static void convertStruct(uint16_t& value) { checkMachineTypeAndReverseBytes(&value, sizeof value); }
    static void convertStruct(int32_t& value) { checkMachineTypeAndReverseBytes(&value, sizeof value); }
    static void convertStruct(uint32_t& value) { checkMachineTypeAndReverseBytes(&value, sizeof value); }
    static void convertStruct(int64_t& value) { checkMachineTypeAndReverseBytes(&value, sizeof value); }
    static void convertStruct(uint64_t& value) { checkMachineTypeAndReverseBytes(&value, sizeof value); }
    // A 3-byte integer.
    static void convertStruct(char (&value)[3]) { checkMachineTypeAndReverseBytes(value, sizeof value); }

    // Swaps byte i with byte size - 1 - i; size 1 to 8.
    static void reverseBytes(void* p, size_t theSize);
    static void checkMachineTypeAndReverseBytes(void* p, size_t theSize);
};
