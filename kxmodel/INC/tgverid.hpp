// The version record of the hook routines (16 bytes under the symbol
// _ProfileVersionId32 in a traced program) and the versions the generator
// knows; the generator's string conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class tgVersionId {
public:
    using TVersionNumber = uint32_t;
    using TReleaseNumber = uint32_t;
    using TModificationLevel = uint32_t;

    // The record as the hooks hold it: four little-endian 32-bit fields.
    struct TVersionId {
        TVersionNumber _versionNumber;
        TReleaseNumber _releaseNumber;
        TModificationLevel _modificationLevel;
        uint32_t _sizeOfTraceBuffer;
    };
    static constexpr size_t kSizeOfVersionId = 16;

    static constexpr TVersionNumber kCurrentVersionNumber = 4;
    static constexpr TReleaseNumber kCurrentReleaseNumber = 0;
    static constexpr TModificationLevel kCurrentModificationLevel = 0;
    // Only compared, never used as a size.
    static constexpr uint32_t kCurrentSizeOfTraceBuffer = 1168;

    static const tgVersionId kUnknown;
    static const tgVersionId kV300;
    static const tgVersionId kV350;
    static const tgVersionId kCurrentVersionId;

    constexpr tgVersionId() : _versionId{0, 0, 0, 0} {}
    constexpr tgVersionId(TVersionNumber versionNumber, TReleaseNumber releaseNumber,
                          TModificationLevel modificationLevel, uint32_t sizeOfTraceBuffer)
        : _versionId{versionNumber, releaseNumber, modificationLevel, sizeOfTraceBuffer} {}
    constexpr explicit tgVersionId(const TVersionId& record) : _versionId(record) {}
    // The 16 bytes read from the traced process.
    static tgVersionId fromBytes(const unsigned char (&bytes)[kSizeOfVersionId]);

    const TVersionId& versionId() const { return _versionId; }
    // The record's 16 bytes, little-endian.
    void asBytes(unsigned char (&bytes)[kSizeOfVersionId]) const;

    // Byte-wise equality of the two records.
    bool operator==(const tgVersionId& other) const;
    bool operator!=(const tgVersionId& other) const { return !(*this == other); }

    // The four fields in decimal, separated by "." (4.0.0.1168).
    std::string asString() const;

private:
    TVersionId _versionId;
};

inline constexpr tgVersionId tgVersionId::kUnknown{0, 0, 0, 0};
inline constexpr tgVersionId tgVersionId::kV300{3, 0, 0, 0};
inline constexpr tgVersionId tgVersionId::kV350{3, 5, 0, 0};
inline constexpr tgVersionId tgVersionId::kCurrentVersionId{kCurrentVersionNumber, kCurrentReleaseNumber,
                                                            kCurrentModificationLevel, kCurrentSizeOfTraceBuffer};

class tgUtilities {
public:
    tgUtilities() = delete;
    // A copy of a text of the reader library that becomes a name of the
    // generator's own.
    static std::string asString(const std::string& text) { return text; }
};
