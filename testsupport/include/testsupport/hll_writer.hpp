// Writes HLL debug data for the image builder: the encoded integer forms,
// symbol records with their locations (for fields that point at other
// records, patched once those are written), type records, the line-number
// tables of every level and public-symbol records.  The level (1 to 6)
// chooses the encodings, as in the reader.  Damaged variants are made by
// writing fields by hand or patching the bytes afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/image_builder.hpp"

namespace testsupport::hll {

// 1-or-2-byte (top bit: 15 bits big-endian), 1-or-4 and 2-or-4 byte forms.
Bytes enc12(uint32_t v);
Bytes enc14(uint32_t v);
Bytes enc24(uint32_t v);

// The fields of one record, written in the level's encodings.
struct Fields {
    explicit Fields(unsigned level) : level(level) {}
    unsigned level;
    Bytes b;
    Fields& u8(uint8_t v) {
        put8(b, v);
        return *this;
    }
    Fields& u16(uint16_t v) {
        put16(b, v);
        return *this;
    }
    Fields& u32(uint32_t v) {
        put32(b, v);
        return *this;
    }
    Fields& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // A symbol type index: 2-or-4 at level 6, 4 bytes at level 5, else 2.
    Fields& type(uint32_t v);
    // A name with a one-byte length (1-or-4 encoded at level 6).
    Fields& name1(const std::string& s);
    // A name with a 1-or-2 encoded length (1-or-4 encoded at level 6).
    Fields& name12(const std::string& s);
    // Type-record forms: a name with the 0x82 prefix (up to level 2 for the
    // "fid" forms), an index with the 0x83 prefix, a span.
    Fields& fidName(const std::string& s);
    Fields& fidEncName(const std::string& s);   // the name of ENC_FID_ENC for the level
    Fields& fidByteName(const std::string& s);  // the name of ENC_FID_1BYTE for the level
    Fields& fidIndex(uint32_t v);               // get_HLF_index_fid
    Fields& index(uint32_t v);                  // get_HLF_index
    Fields& span(int64_t v);                    // the shortest span prefix
};

// Every field of a procedure record (0x01, 0x0F, 0x1D, 0x35 or 0x1A).
struct Procedure {
    uint32_t offset = 0;
    uint32_t typeIndex = 0;
    uint32_t length = 0;
    uint16_t prolog = 0;
    uint32_t body = 0;  // 0x35: written in 2 bytes
    uint8_t flag = 0;   // not in 0x1A and 0x35
    uint8_t nearFar = 0;
    uint32_t classType = 0;  // 0x1A only
    uint32_t nameSpace = 0;  // 0x35 only
    std::string name;
};

// A symbol section: records with their locations.
class Symbols {
public:
    explicit Symbols(unsigned level) : _level(level) {}
    // Appends a record (its length in the level's form, the type, the
    // fields); returns its location.
    uint32_t add(uint8_t type, const Bytes& fields);
    uint32_t add(uint8_t type, const Fields& fields) { return add(type, fields.b); }
    // A procedure record (0x01, 0x0F, 0x1D, 0x35 or 0x1A) at the offset of
    // the current section, length bytes long (class_type: of 0x1A only).
    uint32_t procedure(uint8_t type, uint32_t offset, uint32_t length, const std::string& name, uint32_t type_index = 0,
                       uint32_t class_type = 0);
    uint32_t procedure(uint8_t type, const Procedure& p);
    uint32_t end() { return add(0x02, Bytes{}); }
    // Overwrites the 4 bytes at position pos of the record at location
    // (0 = the type byte) with v: a location known only later.
    void patch32(uint32_t location, uint32_t pos, uint32_t v);
    const Bytes& bytes() const { return _bytes; }
    unsigned level() const { return _level; }

private:
    unsigned _level;
    Bytes _bytes;
    std::vector<uint32_t> _header;  // bytes of each record's length field, by location
};

// A type record (code and fields) framed for the level.
Bytes typeRecord(unsigned level, uint8_t code, const Bytes& fields);

// Line numbers.
struct Line {
    uint32_t line;
    uint16_t file;  // 1-based; 0 = none
    uint32_t offset;
};
// A file-names table: its 12-byte header and the names.
Bytes fileNames(const std::vector<std::string>& names, uint32_t start = 0, uint32_t primary = 0);
// Levels 4 to 6: one table of entry type 0 (8-byte entries) or 5 (10-byte)
// at base_address; the file-names table (type 3); a type 1, 2 or 4 table of count dummy entries.
Bytes v04Lines(uint8_t type, uint16_t segment, uint32_t base_address, const std::vector<Line>& lines);
Bytes v04Files(const std::vector<std::string>& names);
Bytes v04Skipped(uint8_t type, uint16_t count);
// Level 3: one block of source lines for the segment, its file table after it.
Bytes v03Block(uint16_t segment, const std::vector<Line>& lines, const std::vector<std::string>& names);
// Levels 1 and 2: the single table (paths: number of 6-byte path entries).
Bytes v01Table(const std::vector<Line>& lines, const std::vector<std::string>& names, uint16_t paths = 0);

// A 32-bit public record (level 6: the name length 1-or-4 encoded).
Bytes public32(unsigned level, uint32_t offset, uint16_t segment, const std::string& name, uint16_t type = 0);
Bytes public16(uint16_t offset, uint16_t segment, const std::string& name, uint16_t type = 0);

}  // namespace testsupport::hll
