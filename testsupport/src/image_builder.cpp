/*
 * Builds PE32 images and CodeView-style debug containers byte by byte for tests. ImageBuilder
 * collects sections plus optional header overrides; layOut derives every header and section
 * position from them, and build uses the same layout to run each section's fill callback with its
 * final RVA, then writes the DOS, file and optional headers, the section table, section data and a
 * trailer holding debug entry data. Each override left empty gets the derived value, so a test can
 * spoil one field at a time. NbDebugData, the sstModule helpers and dbgFile produce the debug
 * payloads placed in such images or in separate files.
 */
#include "testsupport/image_builder.hpp"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <stdexcept>

#include "kxnb09/cv_writer.hpp"
#include "platform/bytes.hpp"

namespace testsupport {

// kxnb09's byte writers (kxnb09/bytes_out.hpp) serve the builders here too.
void put8(Bytes& b, uint8_t v) { kxnb09::put8(b, v); }
void put16(Bytes& b, uint16_t v) { kxnb09::put16(b, v); }
void put32(Bytes& b, uint32_t v) { kxnb09::put32(b, v); }
void putText(Bytes& b, const std::string& s, bool withNul) {
    b.insert(b.end(), s.begin(), s.end());
    if (withNul) b.push_back(0);
}
// Grows the buffer with zeros when the write lies past its end, so fill callbacks and directory
// patches can write beyond current data.
void poke16(Bytes& b, size_t offset, uint16_t v) {
    if (offset + 2 > b.size()) b.resize(offset + 2);
    platform::bytes::storeU16(b.data() + offset, v);
}
void poke32(Bytes& b, size_t offset, uint32_t v) {
    if (offset + 4 > b.size()) b.resize(offset + 4);
    platform::bytes::storeU32(b.data() + offset, v);
}
uint16_t peek16(const Bytes& b, size_t offset) { return platform::bytes::loadU16(std::span<const uint8_t>(b), offset); }
uint32_t peek32(const Bytes& b, size_t offset) { return platform::bytes::loadU32(std::span<const uint8_t>(b), offset); }
// Pads with zeros; a multiple of 0 or 1 leaves the buffer as it is.
void align(Bytes& b, size_t multiple) {
    while (multiple > 1 && b.size() % multiple) b.push_back(0);
}
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Write errors are detected only at the flush and are reported as runtime_error.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

namespace {

// Rounds up to a multiple, e.g. alignUp(0x1C8, 0x200) = 0x200; an alignment of 0 or 1 returns v
// unchanged.
uint32_t alignUp(uint32_t v, uint32_t a) { return a > 1 ? (v + a - 1) / a * a : v; }

void putName8(Bytes& b, const std::string& name) {
    // Longer names are cut to 8 bytes and shorter ones zero-padded; an 8-byte name has no
    // terminator.
    for (size_t i = 0; i < 8; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

// Writes a 40-byte header whose relocation and line-number pointers and counts are zero.
void putSectionHeader(Bytes& b, const std::string& name, uint32_t vsize, uint32_t va, uint32_t rawSize, uint32_t rawPtr,
                      uint32_t characteristics) {
    putName8(b, name);
    put32(b, vsize);
    put32(b, va);
    put32(b, rawSize);
    put32(b, rawPtr);
    put32(b, 0);
    put32(b, 0);
    put16(b, 0);
    put16(b, 0);
    put32(b, characteristics);
}

// Per-section vectors are indexed like ib.sections; rawSize is what the header declares while
// rawWritten is the file-aligned size the data actually occupies.
struct Layout {
    uint32_t lfanew, rvaCount, optionalSize, sectionTable, sizeOfHeaders, sizeOfImage, trailerOffset;
    std::vector<uint32_t> rva, vsize, rawPtr, rawSize, rawWritten;
};

Layout layOut(const ImageBuilder& ib) {
    Layout l{};
    // Defaults: e_lfanew 0x80, 16 directories, and an optional header of 96 bytes plus 8 per
    // directory up to 16, i.e. 224.
    l.lfanew = ib.dos.lfanew.value_or(0x80);
    l.rvaCount = ib.optional.numberOfRvaAndSizes.value_or(16);
    l.optionalSize = ib.file.sizeOfOptionalHeader.value_or(96 + 8 * std::min<uint32_t>(l.rvaCount, 16));
    l.sectionTable = l.lfanew + 24 + l.optionalSize;
    // With the defaults and two sections: 0x80+24+224 = 0x178 for the section table, plus 80 gives
    // 0x1C8, aligned to a 0x200 file alignment for sizeOfHeaders.
    uint32_t headersEnd = l.sectionTable + 40 * static_cast<uint32_t>(ib.sections.size());
    l.sizeOfHeaders = ib.optional.sizeOfHeaders.value_or(alignUp(headersEnd, ib.optional.fileAlignment));
    // The first section starts at least one section alignment in, e.g. 0x1000, even when the
    // headers are smaller.
    uint32_t nextRva = std::max(ib.optional.sectionAlignment, alignUp(headersEnd, ib.optional.sectionAlignment));
    uint32_t nextRaw = alignUp(std::max(headersEnd, l.sizeOfHeaders), ib.optional.fileAlignment);
    for (const ImageSection& s : ib.sections) {
        uint32_t size = static_cast<uint32_t>(s.data.size());
        uint32_t rva = s.virtualAddress.value_or(nextRva);
        uint32_t vsize = s.virtualSize.value_or(size);
        uint32_t written = alignUp(size, ib.optional.fileAlignment);
        // Empty sections get raw pointer 0 unless overridden and do not advance nextRaw.
        uint32_t ptr = s.pointerToRawData.value_or(size ? nextRaw : 0);
        l.rva.push_back(rva);
        l.vsize.push_back(vsize);
        l.rawPtr.push_back(ptr);
        l.rawSize.push_back(s.sizeOfRawData.value_or(written));
        l.rawWritten.push_back(written);
        // Advances past the larger of virtual and data size, at least 1, so an empty section still
        // takes an alignment unit; max keeps nextRva from moving back when an override points
        // lower, e.g. rva 0x1000 with 0x10 bytes gives 0x2000.
        nextRva = std::max(nextRva, alignUp(rva + std::max({vsize, size, 1u}), ib.optional.sectionAlignment));
        if (size) nextRaw = std::max(nextRaw, ptr + written);
    }
    l.sizeOfImage = ib.optional.sizeOfImage.value_or(nextRva);
    // The trailer begins after the last section's file-aligned raw data.
    l.trailerOffset = nextRaw;
    return l;
}

}  // namespace

size_t ImageBuilder::addSection(ImageSection section) {
    sections.push_back(std::move(section));
    return sections.size() - 1;
}

size_t ImageBuilder::addSection(const std::string& name, uint32_t characteristics, Bytes data) {
    ImageSection s;
    s.name = name;
    s.characteristics = characteristics;
    s.data = std::move(data);
    return addSection(std::move(s));
}

// Recomputes the whole layout, so the answer can change when sections are added later, since the
// header size feeds the first default RVA.
uint32_t ImageBuilder::sectionRva(size_t index) const { return layOut(*this).rva.at(index); }

// Section layout: a 40-byte directory, the address table of n entries, the name pointer table and
// ordinal table of m entries each (ordinals padded to 4 bytes), the DLL name with its NUL, then
// the names; with n=3 and m=2 the tables start at 40, 52 and 60 and the DLL name at 64.
size_t ImageBuilder::addExports(const ImageExports& ex, const std::string& sectionName) {
    // Names sorted as the loader expects; each keeps its entry's ordinal.
    std::vector<size_t> named;
    for (size_t i = 0; i < ex.entries.size(); ++i)
        if (!ex.entries[i].name.empty()) named.push_back(i);
    std::sort(named.begin(), named.end(), [&](size_t a, size_t b) { return ex.entries[a].name < ex.entries[b].name; });
    uint32_t n = static_cast<uint32_t>(ex.entries.size()), m = static_cast<uint32_t>(named.size());
    uint32_t eat = 40, npt = eat + 4 * n, ot = npt + 4 * m, dllName = ot + 2 * m + (m % 2 ? 2 : 0);
    uint32_t strings = dllName + static_cast<uint32_t>(ex.dllName.size()) + 1;
    uint32_t size = strings;
    for (size_t i : named) size += static_cast<uint32_t>(ex.entries[i].name.size()) + 1;

    ImageSection s;
    s.name = sectionName;
    s.characteristics = kRData;
    s.data.assign(size, 0);
    // Runs during build once the section's RVA is known; everything is captured by value, so ex
    // need not outlive this call.
    s.fill = [ex, named, n, m, eat, npt, ot, dllName, strings](Bytes& d, uint32_t rva) {
        poke32(d, 12, ex.nameRva.value_or(rva + dllName));
        poke32(d, 16, ex.ordinalBase);
        poke32(d, 20, ex.numberOfFunctions.value_or(n));
        poke32(d, 24, ex.numberOfNames.value_or(m));
        poke32(d, 28, ex.addressOfFunctions.value_or(rva + eat));
        poke32(d, 32, ex.addressOfNames.value_or(rva + npt));
        poke32(d, 36, ex.addressOfNameOrdinals.value_or(rva + ot));
        for (uint32_t i = 0; i < n; ++i) poke32(d, eat + 4 * i, ex.entries[i].rva);
        for (size_t k = 0; k < ex.dllName.size(); ++k) d[dllName + k] = static_cast<uint8_t>(ex.dllName[k]);
        // String positions in storage order.
        std::vector<size_t> order(m);
        std::iota(order.begin(), order.end(), 0);
        // Reversal changes only where the strings are stored; name pointer k still points at
        // sorted name k.
        if (ex.reverseStringOrder) std::reverse(order.begin(), order.end());
        uint32_t pos = strings;
        for (size_t k : order) {
            const std::string& name = ex.entries[named[k]].name;
            poke32(d, npt + 4 * k, rva + pos);
            // The ordinal table holds the entry's index, not biased by ordinalBase.
            poke16(d, ot + 2 * k, static_cast<uint16_t>(named[k]));
            std::copy(name.begin(), name.end(), d.begin() + pos);
            pos += static_cast<uint32_t>(name.size()) + 1;
        }
    };
    // Remembering the index lets build point data directory 0 at this section.
    _exportSection = addSection(std::move(s));
    return *_exportSection;
}

// The block is stored as given; with no debug entries build leaves it unpatched but still points
// directory 6 at it.
size_t ImageBuilder::addDebugBlock(Bytes block, const std::string& sectionName) {
    _debugDirectorySection = addSection(sectionName, kRData, std::move(block));
    return *_debugDirectorySection;
}

// Reserves a zeroed 28-byte slot per entry; build fills the slots and places each entry's data in
// the trailer.
size_t ImageBuilder::addDebugDirectory(std::vector<ImageDebugEntry> entries, const std::string& sectionName) {
    uint32_t size = 28 * static_cast<uint32_t>(entries.size());
    _debugEntries = std::move(entries);
    _debugDirectorySection = addSection(sectionName, kRData, Bytes(size, 0));
    return *_debugDirectorySection;
}

BuiltImage ImageBuilder::build() const {
    Layout l = layOut(*this);
    BuiltImage out;
    Bytes& b = out.bytes;

    // Debug entry data goes first into the trailer.
    Bytes trailerBytes;
    // Each entry's data is 4-aligned in the trailer and its recorded file offset assumes the
    // trailer starts at l.trailerOffset.
    for (const ImageDebugEntry& e : _debugEntries) {
        align(trailerBytes, 4);
        out.debugEntryDataOffset.push_back(l.trailerOffset + static_cast<uint32_t>(trailerBytes.size()));
        trailerBytes.insert(trailerBytes.end(), e.data.begin(), e.data.end());
    }
    align(trailerBytes, 4);
    trailerBytes.insert(trailerBytes.end(), trailer.begin(), trailer.end());

    // Section contents with their RVAs known.
    std::vector<Bytes> contents;
    for (size_t i = 0; i < sections.size(); ++i) {
        Bytes d = sections[i].data;
        // fill works on a copy, so directory sizes still come from the section's declared data
        // size.
        if (sections[i].fill) sections[i].fill(d, l.rva[i]);
        contents.push_back(std::move(d));
    }
    if (_debugDirectorySection && !_debugEntries.empty()) {
        Bytes& d = contents[*_debugDirectorySection];
        for (size_t i = 0; i < _debugEntries.size(); ++i) {
            const ImageDebugEntry& e = _debugEntries[i];
            // Only fields at 12 through 24 are written (type, size, RVA defaulting to 0, file
            // pointer); the first 12 bytes of each entry stay zero.
            size_t at = 28 * i;
            poke32(d, at + 12, e.type);
            poke32(d, at + 16, e.sizeOfData.value_or(static_cast<uint32_t>(e.data.size())));
            poke32(d, at + 20, e.addressOfRawData.value_or(0));
            poke32(d, at + 24, e.pointerToRawData.value_or(out.debugEntryDataOffset[i]));
        }
    }

    // DOS header and stub.
    b.assign(l.lfanew, 0);
    poke16(b, 0, dos.magic);
    poke16(b, 2, 0x90);
    poke16(b, 4, 3);
    poke16(b, 8, 4);
    poke16(b, 0x18, 0x40);
    poke32(b, 0x3C, l.lfanew);

    out.peOffset = l.lfanew;
    out.fileHeaderOffset = l.lfanew + 4;
    out.optionalHeaderOffset = l.lfanew + 24;
    out.sectionTableOffset = l.sectionTable;
    put32(b, file.signature);
    put16(b, file.machine);
    put16(b, file.numberOfSections.value_or(static_cast<uint16_t>(sections.size())));
    put32(b, file.timeDateStamp);
    put32(b, 0);
    put32(b, 0);
    put16(b, static_cast<uint16_t>(l.optionalSize));
    put16(b, file.characteristics);

    // Checked in order, so a section with both code and data bits counts only as code; the first
    // code and data sections supply the bases, and bss sums virtual rather than raw sizes.
    uint32_t sizeOfCode = 0, sizeOfData = 0, sizeOfBss = 0, baseOfCode = 0, baseOfData = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        uint32_t c = sections[i].characteristics;
        if (c & kSectionCode) {
            sizeOfCode += l.rawSize[i];
            if (!baseOfCode) baseOfCode = l.rva[i];
        } else if (c & kSectionData) {
            sizeOfData += l.rawSize[i];
            if (!baseOfData) baseOfData = l.rva[i];
        } else if (c & kSectionBss) {
            sizeOfBss += l.vsize[i];
        }
    }
    Bytes opt;
    put16(opt, optional.magic);
    put8(opt, 2);
    put8(opt, 30);
    put32(opt, sizeOfCode);
    put32(opt, sizeOfData);
    put32(opt, sizeOfBss);
    put32(opt, optional.addressOfEntryPoint);
    put32(opt, baseOfCode);
    put32(opt, baseOfData);
    put32(opt, optional.imageBase);
    put32(opt, optional.sectionAlignment);
    put32(opt, optional.fileAlignment);
    put16(opt, 4);
    put16(opt, 0);
    put16(opt, 0);
    put16(opt, 0);
    put16(opt, 4);
    put16(opt, 0);
    put32(opt, 0);
    put32(opt, l.sizeOfImage);
    put32(opt, l.sizeOfHeaders);
    put32(opt, 0);
    put16(opt, optional.subsystem);
    put16(opt, 0);
    put32(opt, 0x200000);
    put32(opt, 0x1000);
    put32(opt, 0x100000);
    put32(opt, 0x1000);
    put32(opt, 0);
    put32(opt, l.rvaCount);
    // At most 16 directories are written, even when the declared count is higher.
    for (uint32_t i = 0; i < std::min<uint32_t>(l.rvaCount, 16); ++i) {
        // Directories added by addExports/addDebug* point at their whole section.
        std::optional<size_t> auto_ = i == 0 ? _exportSection : i == 6 ? _debugDirectorySection : std::nullopt;
        ImageDataDirectory dd{};
        // An explicit directory wins over the automatic export or debug entry.
        if (optional.dataDirectories[i])
            dd = *optional.dataDirectories[i];
        else if (auto_)
            dd = {l.rva[*auto_], static_cast<uint32_t>(sections[*auto_].data.size())};
        put32(opt, dd.virtualAddress);
        put32(opt, dd.size);
    }
    b.insert(b.end(), opt.begin(), opt.end());

    // Section table at its place (an optional header declared shorter is overlapped).
    b.resize(l.sectionTable, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        out.sectionHeaderOffset.push_back(static_cast<uint32_t>(b.size()));
        putSectionHeader(b, sections[i].name, l.vsize[i], l.rva[i], l.rawSize[i], l.rawPtr[i],
                         sections[i].characteristics);
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        out.sectionRva.push_back(l.rva[i]);
        out.sectionFileOffset.push_back(l.rawPtr[i]);
        // Empty sections still report their RVA and offset but write no bytes.
        if (contents[i].empty()) continue;
        size_t end = l.rawPtr[i] + l.rawWritten[i];
        // Growing to rawWritten pads each section to the file alignment.
        if (b.size() < end) b.resize(end, 0);
        std::copy(contents[i].begin(), contents[i].end(), b.begin() + l.rawPtr[i]);
    }
    // The trailer is appended when it has bytes or when debug entries exist, starting no earlier
    // than l.trailerOffset.
    if (!trailerBytes.empty() || !_debugEntries.empty()) {
        b.resize(std::max<size_t>(b.size(), l.trailerOffset), 0);
        out.trailerOffset = static_cast<uint32_t>(b.size());
        b.insert(b.end(), trailerBytes.begin(), trailerBytes.end());
    }
    if (_exportSection) out.exportDirectoryOffset = l.rawPtr[*_exportSection];
    return out;
}

// Writes "NB" plus a two-character version, a 32-bit directory offset patched once the 4-aligned
// subsections are placed, then the directory; NB00 uses a 16-bit count and 16-bit sizes, NB04 and
// NB14 an 8-byte header, other versions a 16-byte header with two zero words.
Bytes NbDebugData::build() const {
    Bytes b;
    putText(b, "NB", false);
    std::string v = version;
    // Shorter versions are padded with '0' and longer ones cut, so "9" becomes "90".
    v.resize(2, '0');
    putText(b, v, false);
    put32(b, 0);
    std::vector<uint32_t> at;
    for (const NbSubsection& s : subsections) {
        align(b, 4);
        at.push_back(static_cast<uint32_t>(b.size()));
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    align(b, 4);
    uint32_t dir = static_cast<uint32_t>(b.size());
    poke32(b, 4, directoryOffset.value_or(dir));
    uint32_t n = count.value_or(static_cast<uint32_t>(subsections.size()));
    bool nb00 = version == "00";
    bool nb04 = version == "04" || version == "14";
    if (nb00) {
        put16(b, static_cast<uint16_t>(n));
    } else if (nb04) {
        put16(b, 8);
        put16(b, 12);
        put32(b, n);
    } else {
        put16(b, 16);
        put16(b, 12);
        put32(b, n);
        put32(b, 0);
        put32(b, 0);
    }
    for (size_t i = 0; i < subsections.size(); ++i) {
        const NbSubsection& s = subsections[i];
        put16(b, s.sstype);
        put16(b, s.mindex);
        put32(b, s.offset.value_or(at[i]));
        uint32_t size = s.size.value_or(static_cast<uint32_t>(s.bytes.size()));
        if (nb00)
            put16(b, static_cast<uint16_t>(size));
        else
            put32(b, size);
    }
    // Drops bytes from the end of the directory, clamped to the whole buffer.
    b.resize(b.size() - std::min(truncateDirectoryBy, b.size()));
    return b;
}

namespace {
void putLp1(Bytes& b, const std::string& name) {
    put8(b, static_cast<uint8_t>(name.size()));
    putText(b, name, false);
}
void putSegment10(Bytes& b, const NbSegment& s) {
    put16(b, s.segment);
    put32(b, s.offset);
    put32(b, s.size);
}
}  // namespace

// The first segment sits inline before the count and name, the rest follow the name; no segments
// gives one zeroed inline segment and a count of 0.
Bytes sstModuleNB00(const std::string& name, const std::vector<NbSegment>& segments, std::optional<uint16_t> count) {
    Bytes b;
    putSegment10(b, segments.empty() ? NbSegment{} : segments[0]);
    put32(b, 0);
    put16(b, count.value_or(static_cast<uint16_t>(segments.size())));
    putLp1(b, name);
    for (size_t i = 1; i < segments.size(); ++i) putSegment10(b, segments[i]);
    return b;
}

Bytes sstModuleNB04(const std::string& name, const std::vector<NbSegment>& segments, uint16_t style,
                    uint8_t versionHigh, uint8_t versionLow, std::optional<uint16_t> count) {
    Bytes b;
    putSegment10(b, segments.empty() ? NbSegment{} : segments[0]);
    put32(b, 0);
    put16(b, count.value_or(static_cast<uint16_t>(segments.size())));
    put16(b, style);
    put8(b, versionHigh);
    put8(b, versionLow);
    putLp1(b, name);
    for (size_t i = 1; i < segments.size(); ++i) putSegment10(b, segments[i]);
    return b;
}

// kxnb09's module record, its count and style as the test asks.
Bytes sstModuleNB09(const std::string& name, const std::vector<NbSegment>& segments, uint16_t style,
                    std::optional<uint16_t> count) {
    std::vector<kxnb09::Segment> records;
    for (const NbSegment& s : segments) records.push_back({s.segment, s.offset, s.size});
    Bytes b = kxnb09::moduleRecord(name, records);
    // The count is overwritten only when given, the style always.
    if (count) poke16(b, 4, *count);
    poke16(b, 6, style);
    return b;
}

// "NB0F", the sync word, then the file name with a NUL terminator.
Bytes nb0fBlock(uint32_t sync, const std::string& fileName) {
    Bytes b;
    putText(b, "NB0F", false);
    put32(b, sync);
    putText(b, fileName, true);
    return b;
}

Bytes separateDebugFile(uint32_t sync, const Bytes& debugData) {
    Bytes b;
    b.reserve(4 + debugData.size());
    put32(b, sync);
    b.insert(b.end(), debugData.begin(), debugData.end());
    return b;
}

// A 48-byte header of the "DI" signature, machine 0x014C and fixed values with the section count,
// then 40-byte section headers and the caller's bytes.
Bytes dbgFile(const std::vector<DbgSection>& sections, std::optional<uint32_t> count, const Bytes& after) {
    Bytes b;
    put16(b, 0x4944);  // "DI"
    put16(b, 0);
    put16(b, 0x014C);
    put16(b, 0);
    put32(b, 0x12345678);
    put32(b, 0);
    put32(b, 0x00400000);
    put32(b, 0x10000);
    put32(b, count.value_or(static_cast<uint32_t>(sections.size())));
    put32(b, 0);
    put32(b, 0);
    put32(b, 0x1000);
    put32(b, 0);
    put32(b, 0);
    for (const DbgSection& s : sections)
        putSectionHeader(b, s.name, s.virtualSize, s.virtualAddress, s.sizeOfRawData, s.pointerToRawData,
                         s.characteristics);
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

}  // namespace testsupport
