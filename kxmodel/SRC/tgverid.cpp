// The version record of the hook routines.
#include "tgverid.hpp"

#include <cstring>

#include "kxintmath.hpp"
#include "platform/bytes.hpp"

// The four 32-bit fields are read at offsets 0, 4, 8 and 12, the same layout that asBytes writes,
// so the two functions round-trip.
tgVersionId tgVersionId::fromBytes(const unsigned char (&bytes)[kSizeOfVersionId]) {
    TVersionId record;
    record._versionNumber = platform::bytes::loadU32(bytes);
    record._releaseNumber = platform::bytes::loadU32(bytes + 4);
    record._modificationLevel = platform::bytes::loadU32(bytes + 8);
    record._sizeOfTraceBuffer = platform::bytes::loadU32(bytes + 12);
    return tgVersionId(record);
}

void tgVersionId::asBytes(unsigned char (&bytes)[kSizeOfVersionId]) const {
    platform::bytes::storeU32(bytes, _versionId._versionNumber);
    platform::bytes::storeU32(bytes + 4, _versionId._releaseNumber);
    platform::bytes::storeU32(bytes + 8, _versionId._modificationLevel);
    platform::bytes::storeU32(bytes + 12, _versionId._sizeOfTraceBuffer);
}

// Equality compares the serialized bytes, so two ids are equal exactly when all four fields match.
bool tgVersionId::operator==(const tgVersionId& other) const {
    unsigned char mine[kSizeOfVersionId];
    unsigned char theirs[kSizeOfVersionId];
    asBytes(mine);
    other.asBytes(theirs);
    return std::memcmp(mine, theirs, kSizeOfVersionId) == 0;
}

// Joins the four fields with dots; for example, fields 2, 1, 0 and 4096 give "2.1.0.4096".
std::string tgVersionId::asString() const {
    return kxIntegerMath::asDecimalString(_versionId._versionNumber) + "." +
           kxIntegerMath::asDecimalString(_versionId._releaseNumber) + "." +
           kxIntegerMath::asDecimalString(_versionId._modificationLevel) + "." +
           kxIntegerMath::asDecimalString(_versionId._sizeOfTraceBuffer);
}
