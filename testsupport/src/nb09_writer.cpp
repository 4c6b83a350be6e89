/*
 * Builds CodeView symbol records and NB09 debug blocks for tests. CvSymbols extends
 * kxnb09::CvSymbols with extra record kinds; each one packs its fields into a byte buffer and
 * hands it to record or open. ssearch remembers where its record was written, so that the first
 * later proc call can patch in that procedure's position. nb09DebugData copies kxnb09's
 * subsections into an NbDebugData, and nb09Block serializes that data and appends the NB trailer
 * using the same version string.
 */
#include "testsupport/nb09_writer.hpp"

namespace testsupport {

size_t CvSymbols::ssearch(uint16_t segment) {
    Bytes f;
    put32(f, 0);  // symoff, filled by the first procedure
    put16(f, segment);
    size_t at = record(kCvSSearch, f);
    // proc treats the four bytes at this position plus 4 as the symoff field and rewrites them.
    _ssearch = at;
    return at;
}

size_t CvSymbols::proc(const CvProc& p) {
    size_t at = kxnb09::CvSymbols::proc(p);
    // The offset is patched only while it is still zero, so only the first procedure after ssearch
    // is linked. If ssearch was never called, nothing is patched.
    if (_ssearch && peek32(bytes(), *_ssearch + 4) == 0) poke32(bytes(), *_ssearch + 4, static_cast<uint32_t>(at));
    return at;
}

size_t CvSymbols::block(const std::string& name, uint32_t offset, uint16_t segment, uint32_t length) {
    Bytes f;
    put32(f, 0);  // pParent
    put32(f, 0);  // pEnd
    put32(f, length);
    put32(f, offset);
    put16(f, segment);
    putLpName(f, name);
    // Block and thunk records go through open rather than record, unlike the plain records below.
    return open(kCvBlock32, f, false);
}

size_t CvSymbols::thunk(const std::string& name, uint32_t offset, uint16_t segment, uint16_t length) {
    Bytes f;
    put32(f, 0);  // pParent
    put32(f, 0);  // pEnd
    put32(f, 0);  // pNext
    put32(f, offset);
    put16(f, segment);
    put16(f, length);
    put8(f, 0);  // ordinal: no adjustor
    putLpName(f, name);
    return open(kCvThunk32, f, false);
}

size_t CvSymbols::udt(uint32_t type, const std::string& name) {
    Bytes f;
    put32(f, type);
    putLpName(f, name);
    return record(kCvUdt, f);
}

size_t CvSymbols::bpRel(int32_t offset, uint32_t type, const std::string& name) {
    Bytes f;
    put32(f, static_cast<uint32_t>(offset));
    put32(f, type);
    putLpName(f, name);
    return record(kCvBpRel32, f);
}

size_t CvSymbols::reg(uint32_t type, uint16_t r, const std::string& name) {
    Bytes f;
    put32(f, type);
    put16(f, r);
    putLpName(f, name);
    return record(kCvRegister, f);
}

size_t CvSymbols::constant(uint32_t type, uint32_t value, const std::string& name) {
    Bytes f;
    put32(f, type);
    putNumeric(f, value);
    putLpName(f, name);
    return record(kCvConstant, f);
}

// Entries are concatenated with no count or header. Each one is a 4-byte offset, a 2-byte segment,
// a type cut to 16 bits and a length-prefixed name. An empty list gives empty bytes.
Bytes cvUnitPublics(const std::vector<CvPublic>& publics) {
    Bytes b;
    for (const CvPublic& p : publics) {
        put32(b, p.offset);
        put16(b, p.segment);
        put16(b, static_cast<uint16_t>(p.type));
        putLpName(b, p.name);
    }
    return b;
}

NbDebugData nb09DebugData(const std::vector<Nb09Unit>& units, const Nb09Globals& globals, const std::string& version) {
    NbDebugData d;
    d.version = version;
    // Each subsection's bytes are moved out of the temporary list instead of being copied.
    for (kxnb09::Subsection& s : kxnb09::nb09Subsections(units, globals))
        d.subsections.emplace_back(s.type, s.module, std::move(s.bytes));
    return d;
}

Bytes nb09Block(const NbDebugData& data) {
    Bytes b = data.build();
    // The trailer goes after the built data and carries data.version.
    kxnb09::appendNbTrailer(b, data.version);
    return b;
}

}  // namespace testsupport
