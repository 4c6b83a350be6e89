// The one reader of the PE32 headers: what it reads of images that the
// image builder makes, what damaged headers give, the walk of the headers
// under each caller's rules, the debug directory's entries, and the file
// offset of an RVA among sections that overlap, end early or lie past 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peformat/pe_headers.hpp"
#include "testsupport/image_builder.hpp"

namespace {

using peformat::ByteReader;
using testsupport::Bytes;

// Clamps both the offset and the length to the buffer, so a window that starts past the end comes
// back empty rather than out of bounds; for 100 bytes, offset 90 and length 20 give a 10-byte
// reader at 90.
ByteReader readerOf(const Bytes& bytes, size_t offset = 0, size_t length = SIZE_MAX) {
    const size_t size = std::min(length, bytes.size() - std::min(offset, bytes.size()));
    return ByteReader(bytes.data() + std::min(offset, bytes.size()), size);
}

// A 32-bit DLL with two sections of its own and one export; the exports come out as a third
// section, .edata, which the next test counts.
testsupport::ImageBuilder twoSections() {
    testsupport::ImageBuilder builder;
    builder.file.characteristics = testsupport::kImageExecutable | testsupport::kImage32Bit | testsupport::kImageDll;
    builder.optional.addressOfEntryPoint = 0x1010;
    builder.optional.imageBase = 0x10000000;
    builder.addSection(".text", testsupport::kText, Bytes(0x30, 0xC3));
    builder.addSection(".rdata", testsupport::kRData, Bytes(0x10, 0x11));
    testsupport::ImageExports exports;
    exports.dllName = "TWO.DLL";
    exports.entries = {{"f", 0x1000}};
    builder.addExports(exports);
    return builder;
}

// Reads each header by hand in file order, the DOS header, the signature, the file header, the
// optional header and the section table, each through a window cut to that header's place in the
// built image.
TEST(PeHeaders, ReadsWhatTheBuilderWrote) {
    const testsupport::BuiltImage image = twoSections().build();
    const Bytes& bytes = image.bytes;

    const std::optional<peformat::DosHeader> dos = peformat::readDosHeader(readerOf(bytes));
    ASSERT_TRUE(dos);
    EXPECT_TRUE(dos->signature);
    EXPECT_EQ(dos->peOffset, image.peOffset);
    EXPECT_TRUE(peformat::hasPeSignature(readerOf(bytes, image.peOffset)));

    const peformat::FileHeader file =
        peformat::readFileHeader(readerOf(bytes, image.fileHeaderOffset, peformat::kFileHeaderSize));
    // The file header and the optional header sit at fixed distances from the PE signature, so the
    // builder's offsets must agree with the reader's constants.
    EXPECT_EQ(image.fileHeaderOffset, image.peOffset + peformat::kFileHeaderAt);
    EXPECT_EQ(image.optionalHeaderOffset, image.peOffset + peformat::kOptionalHeaderAt);
    EXPECT_EQ(file.machine, peformat::kMachineI386);
    EXPECT_EQ(file.sectionCount, 3);
    // The declared optional header size is exactly the gap up to the section table, which is how
    // the table is found.
    EXPECT_EQ(file.optionalSize, image.sectionTableOffset - image.optionalHeaderOffset);
    EXPECT_EQ(file.characteristics & peformat::kDll, peformat::kDll);
    EXPECT_EQ(file.symbolTable, 0u);

    const peformat::OptionalHeader optional(readerOf(bytes, image.optionalHeaderOffset, file.optionalSize));
    EXPECT_EQ(optional.magic(), peformat::kPe32Magic);
    EXPECT_EQ(optional.entryPoint(), 0x1010u);
    EXPECT_EQ(optional.imageBase(), 0x10000000u);
    EXPECT_EQ(optional.directoryCount(), 16u);
    const std::optional<peformat::DataDirectory> exports = optional.directory(peformat::kExportDirectory);
    ASSERT_TRUE(exports);
    EXPECT_EQ(exports->rva, image.sectionRva[2]);
    EXPECT_GT(exports->size, 0u);
    // The debug directory slot exists among the 16 but holds an RVA of 0.
    EXPECT_EQ(optional.directory(peformat::kDebugDirectory)->rva, 0u);  // declared, empty
    // Index 16 is one past the 16 declared slots, so it gives no directory rather than reading
    // beyond them.
    EXPECT_FALSE(optional.directory(16));

    const std::vector<peformat::SectionHeader> sections =
        peformat::readSectionTable(readerOf(bytes, image.sectionTableOffset), file.sectionCount);
    ASSERT_EQ(sections.size(), 3u);
    const char* names[] = {".text", ".rdata", ".edata"};
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].name, names[i]);
        EXPECT_EQ(sections[i].rva, image.sectionRva[i]);
        EXPECT_EQ(sections[i].rawPointer, image.sectionFileOffset[i]);
    }
    EXPECT_EQ(sections[0].virtualSize, 0x30u);
    EXPECT_EQ(sections[0].characteristics, testsupport::kText);
    // The export directory's place, as the file holds it.
    const std::optional<peformat::FilePlace> place =
        peformat::fileOffset(sections, exports->rva, peformat::Extent::kRawData);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->section, 2u);
    EXPECT_EQ(place->offset, image.exportDirectoryOffset);
}

// Headers cut short or damaged: what each step gives, never a read past
// the bytes.
TEST(PeHeaders, DamagedHeaders) {
    const testsupport::BuiltImage image = twoSections().build();
    const Bytes& bytes = image.bytes;
    Bytes noMz = bytes;
    noMz[0] = 'N';
    Bytes farSignature = bytes;
    testsupport::poke32(farSignature, 0x3C, 0xFFFFFFF0u);

    // 63 bytes stop one short of the end of the 4-byte PE pointer at 0x3C, so no DOS header is
    // read at all.
    EXPECT_FALSE(peformat::readDosHeader(readerOf(bytes, 0, 63)));
    // A missing MZ still yields a header, only with its signature flag false; refusing the file is
    // left to the caller.
    EXPECT_FALSE(peformat::readDosHeader(readerOf(noMz))->signature);
    // The pointer is returned as stored, even far past the file; checking it falls to the
    // signature read.
    EXPECT_EQ(peformat::readDosHeader(readerOf(farSignature))->peOffset, 0xFFFFFFF0u);
    // Three bytes cannot hold the 4-byte signature, and one byte later the bytes no longer match
    // it.
    EXPECT_FALSE(peformat::hasPeSignature(readerOf(bytes, image.peOffset, 3)));
    EXPECT_FALSE(peformat::hasPeSignature(readerOf(bytes, image.peOffset + 1)));

    // A file header cut after its section count: the rest reads 0.
    const peformat::FileHeader cut = peformat::readFileHeader(readerOf(bytes, image.fileHeaderOffset, 4));
    // The machine and the section count fill the first 4 bytes, so the count survives the cut.
    EXPECT_EQ(cut.sectionCount, 3);
    EXPECT_EQ(cut.optionalSize, 0);

    // Data directories that the header declares but does not hold, or holds
    // but does not declare, and an index whose place passes 32 bits.
    const peformat::OptionalHeader short104(readerOf(bytes, image.optionalHeaderOffset, 104));
    EXPECT_TRUE(short104.directory(0));
    EXPECT_FALSE(short104.directory(1));
    Bytes oneDirectory = bytes;
    // Offset 92 is the directory count; declaring 1 hides the later slots even though all 224
    // bytes are there.
    testsupport::poke32(oneDirectory, image.optionalHeaderOffset + 92, 1);
    const peformat::OptionalHeader declaredOne(readerOf(oneDirectory, image.optionalHeaderOffset, 224));
    EXPECT_TRUE(declaredOne.directory(0));
    EXPECT_FALSE(declaredOne.directory(peformat::kDebugDirectory));
    Bytes manyDirectories = bytes;
    // With 0xFFFFFFFF declared, the place of slot 0xFFFFFFFE, reckoned in 32 bits, would wrap
    // around; the lookup must still say the 224 bytes do not hold it.
    testsupport::poke32(manyDirectories, image.optionalHeaderOffset + 92, 0xFFFFFFFFu);
    EXPECT_FALSE(
        peformat::OptionalHeader(readerOf(manyDirectories, image.optionalHeaderOffset, 224)).directory(0xFFFFFFFEu));
    // An empty reader gives a magic of 0, not a failure.
    EXPECT_EQ(peformat::OptionalHeader(ByteReader()).magic(), 0);

    // A table cut inside its third header gives the two whole ones; a count
    // far beyond the bytes gives what is there.
    const ByteReader table = readerOf(bytes, image.sectionTableOffset, 2 * peformat::kSectionHeaderSize + 39);
    EXPECT_EQ(peformat::readSectionTable(table, 3).size(), 2u);
    // A declared count beyond the bytes is capped by what the window holds, not trusted.
    EXPECT_EQ(peformat::readSectionTable(table, 65535).size(), 2u);
    EXPECT_EQ(peformat::readSectionTable(table, 1).size(), 1u);
    EXPECT_TRUE(peformat::readSectionTable(table, 0).empty());
    // A name of all eight bytes has no NUL.
    Bytes longName = bytes;
    // All eight name bytes are letters, so the name must be cut at eight rather than run on to a
    // NUL.
    for (size_t i = 0; i < 8; ++i) longName[image.sectionHeaderOffset[0] + i] = static_cast<uint8_t>('a' + i);
    EXPECT_EQ(peformat::readSectionHeader(readerOf(longName, image.sectionHeaderOffset[0], 40)).name, "abcdefgh");
}

using peformat::HeaderFault;
using Until = peformat::HeaderRules::Until;

// Walks the headers from the start of the whole file held in memory, filling headers as far as the
// rules ask.
HeaderFault walk(const Bytes& bytes, const peformat::HeaderRules& rules, peformat::ImageHeaders& headers) {
    return peformat::walkHeaders(peformat::readFromMemory(readerOf(bytes)), rules, headers);
}

TEST(PeHeaders, TheWalkReadsWhatTheBuilderWrote) {
    const testsupport::BuiltImage image = twoSections().build();
    peformat::ImageHeaders headers;
    // Default rules read through to the section table.
    ASSERT_EQ(walk(image.bytes, peformat::HeaderRules{}, headers), HeaderFault::kNone);
    EXPECT_EQ(headers.peOffset, image.peOffset);
    EXPECT_EQ(headers.fileHeaderOffset(), image.fileHeaderOffset);
    EXPECT_EQ(headers.optionalHeaderOffset(), image.optionalHeaderOffset);
    EXPECT_EQ(headers.sectionTableOffset, image.sectionTableOffset);
    EXPECT_EQ(headers.file.sectionCount, 3);
    EXPECT_EQ(headers.optionalBytes.size(), headers.file.optionalSize);
    EXPECT_EQ(headers.optional().imageBase(), 0x10000000u);
    ASSERT_EQ(headers.sections.size(), 3u);
    EXPECT_EQ(headers.sections[2].name, ".edata");
    // A caller that reads the magic alone gets its two bytes.
    peformat::ImageHeaders first;
    // These rules stop after the optional header and need only its 2-byte magic, so a 224-byte
    // header still gives 2 bytes and no sections.
    ASSERT_EQ(walk(image.bytes, {.optionalMinimum = 2, .optionalRead = 2, .until = Until::kOptionalHeader}, first),
              HeaderFault::kNone);
    EXPECT_EQ(first.optionalBytes.size(), 2u);
    EXPECT_TRUE(first.sections.empty());
}

// Each step's damage under the rules of the image reader (the declared
// optional header, the section headers held), of kxnb09 (its fixed fields,
// every section header), of kxtrace (the magic alone) and of the module
// reader's recognition (up to the letters "PE").
TEST(PeHeaders, WhereTheWalkStops) {
    const testsupport::BuiltImage image = twoSections().build();
    const Bytes& bytes = image.bytes;
    const uint32_t pe = image.peOffset, opt = image.optionalHeaderOffset, table = image.sectionTableOffset;
    // Copies the image and overwrites 2 or 4 bytes at the given offset, so each case damages a
    // single field.
    auto changed = [&](uint64_t at, uint32_t value, int width) {
        Bytes b = bytes;
        if (width == 2)
            testsupport::poke16(b, at, static_cast<uint16_t>(value));
        else
            testsupport::poke32(b, at, value);
        return b;
    };
    // Keeps only the first length bytes of the image.
    auto cut = [&](size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)); };
    // The four callers' rules: the reader's defaults; kxnb09 needs the fixed optional fields and
    // every section header whole; kxtrace needs the magic alone; the module reader stops once the
    // first 2 signature bytes, "PE", are seen.
    const peformat::HeaderRules reader{},
        kxnb09{.optionalMinimum = peformat::kOptionalHeaderFixedSize, .until = Until::kWholeSections},
        kxtrace{.optionalMinimum = 2, .optionalRead = 2, .until = Until::kOptionalHeader},
        module{.signatureSize = 2, .until = Until::kSignature};
    constexpr HeaderFault kNone = HeaderFault::kNone;
    struct Case {
        const char* name;
        Bytes bytes;
        HeaderFault reader, kxnb09, kxtrace, module;
        // In "an optional header of 2" the reader accepts the short header and still finds 3
        // section headers after it, while kxnb09 refuses it for lacking the fixed fields.
        size_t sections;  // held, for the image reader
    } cases[] = {
        {"sound", bytes, kNone, kNone, kNone, kNone, 3},
        {"no MZ", changed(0, 0x4D4E, 2), HeaderFault::kNoDosHeader, HeaderFault::kNoDosHeader,
         HeaderFault::kNoDosHeader, HeaderFault::kNoDosHeader, 0},
        {"a pointer of 0", changed(0x3C, 0, 4), HeaderFault::kNoDosHeader, HeaderFault::kNoDosHeader,
         HeaderFault::kNoDosHeader, HeaderFault::kNoDosHeader, 0},
        {"63 bytes", cut(63), HeaderFault::kNoDosHeader, HeaderFault::kNoDosHeader, HeaderFault::kNoDosHeader,
         HeaderFault::kNoDosHeader, 0},
        {"a pointer past the end", changed(0x3C, 0xFFFFFFF0u, 4), HeaderFault::kNoSignature, HeaderFault::kNoSignature,
         HeaderFault::kNoSignature, HeaderFault::kNoSignature, 0},
        {"\"PE\" and no zeros", changed(pe + 2, 0x4E4E, 2), HeaderFault::kNoSignature, HeaderFault::kNoSignature,
         HeaderFault::kNoSignature, kNone, 0},
        {"cut in the file header", cut(pe + 20), HeaderFault::kNoFileHeader, HeaderFault::kNoFileHeader,
         HeaderFault::kNoFileHeader, kNone, 0},
        {"an optional header of 0", changed(pe + 20, 0, 2), HeaderFault::kShortOptionalHeader,
         HeaderFault::kShortOptionalHeader, HeaderFault::kShortOptionalHeader, kNone, 0},
        {"an optional header of 2", changed(pe + 20, 2, 2), kNone, HeaderFault::kShortOptionalHeader, kNone, kNone, 3},
        {"cut in the optional header", cut(opt + 100), HeaderFault::kCutOptionalHeader, HeaderFault::kCutOptionalHeader,
         kNone, kNone, 0},
        {"PE32+", changed(opt, peformat::kPe32PlusMagic, 2), HeaderFault::kNotPe32, HeaderFault::kNotPe32,
         HeaderFault::kNotPe32, kNone, 0},
        {"cut in the third section header", cut(table + 2 * 40 + 39), kNone, HeaderFault::kCutSectionTable, kNone,
         kNone, 2},
    };
    // The same headers object is reused across the four walks, so the section count is checked
    // right after the reader's walk, before the other rules overwrite it.
    for (const Case& c : cases) {
        peformat::ImageHeaders headers;
        EXPECT_EQ(walk(c.bytes, reader, headers), c.reader) << c.name;
        EXPECT_EQ(headers.sections.size(), c.sections) << c.name;
        EXPECT_EQ(walk(c.bytes, kxnb09, headers), c.kxnb09) << c.name;
        EXPECT_EQ(walk(c.bytes, kxtrace, headers), c.kxtrace) << c.name;
        EXPECT_EQ(walk(c.bytes, module, headers), c.module) << c.name;
    }
}

// The entries are read through the full path: the walk, the debug slot of the optional header, and
// the file offset of its RVA.
TEST(PeHeaders, DebugDirectoryEntries) {
    testsupport::ImageBuilder builder;
    builder.addSection(".text", testsupport::kText, Bytes(0x10, 0xC3));
    testsupport::ImageDebugEntry other(4, Bytes(8, 1));
    builder.addDebugDirectory({other, testsupport::ImageDebugEntry(2, Bytes(12, 2))});
    const testsupport::BuiltImage image = builder.build();
    peformat::ImageHeaders headers;
    ASSERT_EQ(walk(image.bytes, peformat::HeaderRules{}, headers), HeaderFault::kNone);
    const std::optional<peformat::DataDirectory> debug = headers.optional().directory(peformat::kDebugDirectory);
    ASSERT_TRUE(debug);
    const std::optional<peformat::FilePlace> place =
        peformat::fileOffset(headers.sections, debug->rva, peformat::Extent::kRawData);
    ASSERT_TRUE(place);
    const ByteReader bytes = readerOf(image.bytes);
    // The directory's byte size, not any count field, bounds how many entries are read.
    const std::vector<peformat::DebugEntry> entries = peformat::readDebugDirectory(bytes, place->offset, debug->size);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, 4u);
    EXPECT_EQ(entries[1].type, peformat::kDebugTypeCodeView);
    EXPECT_EQ(entries[1].dataSize, 12u);
    EXPECT_EQ(entries[1].dataPointer, image.debugEntryDataOffset[1]);
    // A size short of the second entry, a size past the bytes, an offset past them.
    EXPECT_EQ(peformat::readDebugDirectory(bytes, place->offset, 2 * peformat::kDebugEntrySize - 1).size(), 1u);
    // The size claims 4 GiB, but the bytes end 40 past the directory, room for the first entry
    // only.
    EXPECT_EQ(
        peformat::readDebugDirectory(readerOf(image.bytes, 0, place->offset + 40), place->offset, 0xFFFFFFFFu).size(),
        1u);
    // An offset past the end gives no entries rather than a read out of bounds.
    EXPECT_TRUE(peformat::readDebugDirectory(bytes, image.bytes.size() + 1, 56).empty());
}

// Argument order differs from the field order: the header holds name, virtual size, RVA, raw size,
// raw pointer and characteristics.
peformat::SectionHeader section(uint32_t rva, uint32_t virtualSize, uint32_t rawPointer, uint32_t rawSize) {
    return {"", virtualSize, rva, rawSize, rawPointer, 0};
}

// Sections are tried in table order and the first whose extent at the RVA still has the needed
// bytes wins; the place gives that section, the file offset and the room left in the chosen
// extent.
TEST(PeHeaders, TheFileOffsetOfAnRva) {
    const std::vector<peformat::SectionHeader> sections = {
        section(0x1000, 0x800, 0x400, 0x200),        // data ends before the section does
        section(0x1100, 0x200, 0x2000, 0x200),       // overlaps the first
        section(0x3000, 0x100, 0xFFFFFF80u, 0x100),  // its data would pass 4 GiB
        section(0x4000, 0, 0x5000, 0),               // empty
        section(0xFFFFFF00u, 0x100, 0x6000, 0x100),  // at the top of the address space
    };
    using peformat::Extent;
    struct Case {
        const char* name;
        uint32_t rva;
        Extent extent;
        uint32_t needed;
        std::optional<size_t> section;
        // Room is counted from the RVA to the end of the chosen extent, raw data or virtual size.
        uint32_t offset, room;
    } cases[] = {
        {"at a section's start", 0x1000, Extent::kRawData, 0, 0, 0x400, 0x200},
        {"inside, the first of two", 0x1110, Extent::kRawData, 0, 0, 0x510, 0xF0},
        {"more than the first holds", 0x1110, Extent::kRawData, 0x100, 1, 0x2010, 0x1F0},
        {"past the data, in memory", 0x1300, Extent::kVirtual, 0, 0, 0x700, 0x500},
        {"past the data", 0x1300, Extent::kRawData, 0, std::nullopt, 0, 0},
        {"before every section", 0x0FFF, Extent::kRawData, 0, std::nullopt, 0, 0},
        {"under 4 GiB", 0x3070, Extent::kRawData, 0, 2, 0xFFFFFFF0u, 0x90},
        {"past 4 GiB", 0x3080, Extent::kRawData, 0, std::nullopt, 0, 0},
        {"in an empty section", 0x4000, Extent::kVirtual, 0, std::nullopt, 0, 0},
        {"at the top", 0xFFFFFFFFu, Extent::kRawData, 1, 4, 0x60FF, 1},
    };
    // Traced: 0x1110 lies 0x110 into section 0, so the offset is 0x400 + 0x110 = 0x510 with 0x200
    // - 0x110 = 0xF0 left; asking for 0x100 passes it over to section 1, where it is 0x10 in:
    // 0x2010 with 0x1F0 left. At 0x3070 the offset is 0xFFFFFF80 + 0x70 = 0xFFFFFFF0, still under
    // 4 GiB; 0x3080 would reach 0x100000000 and gives nothing. At the top, section 4 ends at 2^32,
    // past 32 bits, yet 0xFFFFFFFF is its last byte: 0x6000 + 0xFF with 1 left.
    for (const Case& c : cases) {
        const std::optional<peformat::FilePlace> place = peformat::fileOffset(sections, c.rva, c.extent, c.needed);
        // A missing place must be expected exactly where the case has no section, and the other
        // fields are checked only when one is found.
        ASSERT_EQ(place.has_value(), c.section.has_value()) << c.name;
        if (!place) continue;
        EXPECT_EQ(place->section, *c.section) << c.name;
        EXPECT_EQ(place->offset, c.offset) << c.name;
        EXPECT_EQ(place->room, c.room) << c.name;
    }
}

}  // namespace
