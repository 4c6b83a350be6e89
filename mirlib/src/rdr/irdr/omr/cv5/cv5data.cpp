/*
 * Parses CodeView subsections held as byte spans. Every read goes through ByteReader range checks,
 * so a bad count or offset stops or shortens the result. Record_Walker keeps the end of the last
 * record it returned, and jump measures its target against that end, so next must come before a
 * jump. read_source_module goes from the file table to each file's block offsets and then to the
 * line blocks. The publics readers and Global_Types decode fixed layouts that differ by debug
 * version. convert_primitive_type maps indices below 0x1000 through fixed tables.
 */
#include "rdr/irdr/omr/cv5/cv5data.hpp"

#include <cstdint>
#include <unordered_set>

namespace cv5 {

namespace {

// A reader over the bytes from offset at to the end of m; one that has
// failed when at lies beyond the end.
ByteReader from_offset(const ByteReader& m, uint64_t at) { return m.range(at, at <= m.size() ? m.size() - at : 0); }

}  // namespace

// Offsets in a subsection are 32-bit: the bytes past 4 GiB are not walked.
Record_Walker::Record_Walker(Bytes_View bytes, uint32_t start)
    : _bytes(bytes.first(bytes.size() < UINT32_MAX ? bytes.size() : UINT32_MAX)),
      _size(static_cast<uint32_t>(_bytes.size())),
      _next(start) {}

// The length counts the bytes after the length field. A length field or body that does not fit
// latches _ended, so every later call also fails. Example: _next 10 with length 6 gives
// _current_end 18 and _next 18; length 7 gives end 19, padded to 20. A length of 0 or 1 gives type
// 0 and empty fields.
bool Record_Walker::next(Symbol_Record& r) {
    uint16_t length = 0;
    if (_ended || !_bytes.u16At(_next, length) || !_bytes.holds(uint64_t{_next} + 2, length)) {
        _ended = true;
        return false;
    }
    r.offset = _next;
    r.type = length >= 2 ? _bytes.u16At(uint64_t{_next} + 2) : 0;
    r.fields = length >= 2 ? _bytes.range(uint64_t{_next} + 4, length - 2u) : ByteReader();
    _current_end = _next + 2 + length;
    _next = _current_end + (_current_end & 1u);
    return true;
}

// The target must lie at or past the end of the record last returned and inside the bytes, so a
// jump can never revisit a record; a record ending at 40 with a jump to 32 ends the walk. Before
// any next, _current_end is 0, so any in-range target is followed.
void Record_Walker::jump(uint32_t target) {
    if (target < _current_end || target >= _size) {
        _ended = true;
        return;
    }
    _next = target;
}

// The header is 16 bytes and cbSymbol sits at offset 4; for example, a 100-byte subsection
// declaring 200 bytes gives 84 bytes of records.
bool global_records(Bytes_View subsection, Bytes_View& records) {
    ByteReader b(subsection);
    if (!b.holds(0, 16)) return false;
    uint64_t cb = b.u32At(4);
    records = subsection.subspan(16, cb < subsection.size() - 16 ? cb : subsection.size() - 16);
    return true;
}

// One line block of a source module at offset b: its segment and (offset, line) pairs.
static bool read_line_block(const ByteReader& m, uint64_t b, Line_Block& block) {
    // The layout is segment (2), pair count (2), then all offsets (4 each), then all lines (2
    // each), with no interleaving. For 3 pairs at b, the offsets are at b+4, b+8 and b+12 and the
    // lines at b+16, b+18 and b+20, which fits the 6 * pairs check.
    if (!m.holds(b, 4)) return false;
    block.segment = m.u16At(b);
    uint32_t pairs = m.u16At(b + 2);
    if (!m.holds(b + 4, 6ull * pairs)) return false;
    block.pairs.reserve(pairs);
    for (uint32_t k = 0; k < pairs; ++k)
        block.pairs.emplace_back(m.u32At(b + 4 + 4ull * k), m.u16At(b + 4 + 4ull * pairs + 2ull * k));
    return true;
}

// The file count is at 0 and the file offsets (4 each) start at 4. Each file entry holds its block
// count, then per block an offset plus a start/end pair (12 bytes), then its length-prefixed name.
std::vector<Source_File> read_source_module(Bytes_View subsection) {
    std::vector<Source_File> out;
    ByteReader m(subsection);
    if (!m.holds(0, 4)) return out;
    uint32_t files = m.u16At(0);
    if (!m.holds(4, 4ull * files)) return out;
    // A block is read for the first entry that names it: entries of other
    // files (or of the same file) naming it again are passed over, so that
    // offsets pointing at one block cannot multiply its lines.
    std::unordered_set<uint32_t> blocks_read;
    for (uint32_t i = 0; i < files; ++i) {
        uint64_t f = m.u32At(4 + 4ull * i);
        // A damaged file entry stops the whole list with break, and files already read are kept.
        if (!m.holds(f, 4)) break;
        uint32_t blocks = m.u16At(f);
        uint64_t header = 4 + 12ull * blocks;  // block offsets and start/end pairs
        if (!m.holds(f, header)) break;
        Source_File file;
        // A name offset past the end gives a failed reader, so read_lpname fails and the list
        // ends.
        ByteReader name = from_offset(m, f + header);
        if (!read_lpname(name, file.name)) break;
        for (uint32_t j = 0; j < blocks; ++j) {
            Line_Block block;
            const uint32_t at = m.u32At(f + 4 + 4ull * j);
            if (!blocks_read.insert(at).second) continue;
            if (read_line_block(m, at, block)) file.blocks.push_back(std::move(block));
        }
        out.push_back(std::move(file));
    }
    return out;
}

// Each record is a 2-byte length, a 2-byte type that is skipped, then fields ordered by version:
// version "11" has type (4), offset, segment; every other version has offset, segment, type (2). A
// record whose name fails is dropped but the walk goes on; one whose length overruns the bytes
// ends it.
std::vector<Public_Record> read_global_publics(Bytes_View subsection, uint16_t debug_version) {
    std::vector<Public_Record> out;
    Bytes_View records;
    if (!global_records(subsection, records)) return out;
    ByteReader all(records);
    bool v11 = debug_version == kVersion11;
    for (uint64_t p = 0; all.holds(p, 4);) {
        uint32_t length = all.u16At(p);
        if (!all.holds(p, 2ull + length)) break;
        ByteReader record = all.range(p + 2, length);
        record.skip(2);  // the record type, not checked
        Public_Record r;
        if (v11) {
            r.type = record.u32();
            r.offset = record.u32();
            r.segment = record.u16();
        } else {
            r.offset = record.u32();
            r.segment = record.u16();
            r.type = record.u16();
        }
        if (read_lpname(record, r.name)) out.push_back(std::move(r));
        // Adding 2 + length advances even when length is 0, so the loop always ends.
        p += 2ull + length;
    }
    return out;
}

// Records are packed with no length field: offset (4), segment (2), type (2), then the name.
// has(9) asks for the eight fixed bytes plus at least a name-length byte, and the first name that
// fails ends the list.
std::vector<Public_Record> read_unit_publics(Bytes_View subsection) {
    std::vector<Public_Record> out;
    ByteReader all(subsection);
    while (all.has(9)) {
        Public_Record r;
        r.offset = all.u32();
        r.segment = all.u16();
        r.type = all.u16();
        if (!read_lpname(all, r.name)) break;
        out.push_back(std::move(r));
    }
    return out;
}

// When the flags, the count or the offset array do not fit, _count stays 0, so record() rejects
// every index.
Global_Types::Global_Types(Bytes_View subsection) : _bytes(subsection) {
    if (!_bytes.holds(0, 8)) return;
    uint32_t count = _bytes.u32At(4);
    uint64_t records = 8 + 4ull * count;
    if (!_bytes.holds(0, records)) return;  // the offset array does not fit
    _count = count;
    _records = static_cast<uint32_t>(records);
}

// Index 0x1000 + i uses entry i of the offset array, and that offset counts from the first record.
// With count 3, index 0x1002 reads the entry at 16 and adds it to 20. Testing index < 0x1000 first
// keeps the subtraction from wrapping, and a length below 2 cannot hold the leaf.
bool Global_Types::record(uint32_t index, uint16_t& leaf, ByteReader& fields) const {
    if (index < 0x1000 || index - 0x1000 >= _count) return false;
    uint64_t at = uint64_t{_records} + _bytes.u32At(8 + 4ull * (index - 0x1000));
    if (!_bytes.holds(at, 4)) return false;
    uint32_t length = _bytes.u16At(at);
    if (length < 2 || !_bytes.holds(at + 2, length)) return false;
    leaf = _bytes.u16At(at + 2);
    fields = _bytes.range(at + 4, length - 2u);
    return true;
}

// Splits the index into size (bits 0-2), kind (bits 4-7) and mode (bits 8-10); bit 3 is ignored.
// The kind and size pick a code, and the mode's pointer entry is ORed in. Index 0x0112 gives size
// 2, kind 1 and mode 1, so 0x82 | 0x20 = 0xA2; kinds 8 to 15 give code 0 before the OR.
uint32_t convert_primitive_type(uint32_t index) {
    if (index >= 0x1000) return index;
    unsigned size = index & 7u, kind = (index >> 4) & 0xFu, mode = (index >> 8) & 7u;
    uint32_t code = 0;
    switch (kind) {
        case 0x1: code = size == 0 ? 0x80 : size == 1 ? 0x81 : size == 2 ? 0x82 : size == 3 ? 0x9B : 0; break;
        case 0x2: code = size == 0 ? 0x84 : size == 1 ? 0x85 : size == 2 ? 0x86 : size == 3 ? 0x9C : 0; break;
        case 0x3: code = size == 0 ? 0x90 : size == 1 ? 0x91 : size == 2 ? 0x92 : size == 3 ? 0x97 : 0; break;
        case 0x4: code = size == 0 ? 0x88 : size == 1 ? 0x89 : size == 2 ? 0x8A : 0x97; break;
        case 0x0:
        case 0x5:
        case 0x6: code = 0x97; break;
        case 0x7: {
            static const uint32_t really[8] = {0x80, 0x50, 0x81, 0x85, 0x82, 0x86, 0x9B, 0x9C};
            code = really[size];
            break;
        }
        default: code = 0; break;
    }
    static const uint32_t pointer[8] = {0, 0x20, 0x40, 0x60, 0x20, 0x40, 0x60, 0};
    return code | pointer[mode];
}

}  // namespace cv5
