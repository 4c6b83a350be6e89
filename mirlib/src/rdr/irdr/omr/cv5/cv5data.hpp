// Bounded readers of the CodeView subsections that the CodeView object-
// module reader builds on: the record walk of a symbol subsection (with
// forward-only jumps), the source module's files and line blocks, the unit
// and global publics, and the global types subsection's record index.
// Every count, offset and length is checked against the subsection, so
// damaged data yields fewer results, never a read outside the bytes or a
// walk that does not end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rdr/irdr/omr/cv5/cv5scan.hpp"

namespace cv5 {

// Debug versions: two ASCII digits as a 16-bit word.
constexpr uint16_t kVersion00 = 0x3030, kVersion04 = 0x3430, kVersion09 = 0x3930, kVersion11 = 0x3131;

// The bytes of a subsection, as the readers below take them.
using Bytes_View = std::span<const Byte>;

// One symbol record: its offset (of the length field) in the subsection,
// its type, and a reader over its fields (after the type field, to the
// record's end).
struct Symbol_Record {
    uint32_t offset = 0;
    uint16_t type = 0;
    ByteReader fields;
};

// Walks the records of a symbol subsection one after the other.  A record
// is a 2-byte length (from the type on) and the type; the next starts
// after the length's bytes, rounded up to an even offset.  The walk ends at
// the end of the bytes or at a record that does not fit.  A record whose
// length is below 2 (the signature word that leads a unit's symbols) has
// type 0.
class Record_Walker {
public:
    Record_Walker(Bytes_View bytes, uint32_t start);
    bool next(Symbol_Record& record);
    // Continues at a target offset; only a jump forward past the current
    // record and inside the subsection is followed, anything else ends the walk.
    void jump(uint32_t target);

private:
    ByteReader _bytes;
    uint32_t _size;
    uint32_t _next;
    uint32_t _current_end = 0;
    bool _ended = false;
};

// The global symbols or global publics header: the records after its 16
// bytes, cbSymbol of them, cut to the subsection.  False when the header
// does not fit.
bool global_records(Bytes_View subsection, Bytes_View& records);

struct Line_Block {
    uint16_t segment = 0;
    std::vector<std::pair<uint32_t, uint16_t>> pairs;  // (offset, line)
};
struct Source_File {
    std::string name;
    std::vector<Line_Block> blocks;
};
// The files of a source module, in order.  A file whose entry, name or
// block offsets do not fit ends the list; a block that does not fit is left
// out of its file.
std::vector<Source_File> read_source_module(Bytes_View subsection);

struct Public_Record {
    uint32_t offset = 0;
    uint16_t segment = 0;
    uint32_t type = 0;
    std::string name;
};
// The global publics of debug version "09" (0x0203 layout) or "11" (S_PUB32
// layout); each record is followed by the next at its length + 2.
std::vector<Public_Record> read_global_publics(Bytes_View subsection, uint16_t debug_version);
// The public subsection of a "00" unit.
std::vector<Public_Record> read_unit_publics(Bytes_View subsection);

// The global types subsection: flags 4, count 4, count offsets 4 each
// (from the first record), the records.  Record i has type index 0x1000 + i.
class Global_Types {
public:
    Global_Types() = default;
    explicit Global_Types(Bytes_View subsection);
    uint32_t count() const { return _count; }
    // The leaf of the record with a type index and a reader over its fields
    // (after the leaf, to the record's end); false for a primitive index, one
    // past the count or a record that does not fit.
    bool record(uint32_t index, uint16_t& leaf, ByteReader& fields) const;

private:
    ByteReader _bytes;
    uint32_t _count = 0;
    uint32_t _records = 0;  // offset of the first record
};

// Maps a CodeView primitive type index to the primitive code of the
// normalised model; indices from 0x1000 on are returned unchanged.
uint32_t convert_primitive_type(uint32_t index);

}  // namespace cv5
