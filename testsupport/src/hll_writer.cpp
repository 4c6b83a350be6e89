// The HLL debug data writer of the tests.
#include "testsupport/hll_writer.hpp"

namespace testsupport::hll {

namespace {

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

// Values below 0x80 take one byte; others take two, with the top bit set in the first byte and
// bits 8 to 14 beside it, e.g. 0x123 becomes 0x81 0x23; this fits values up to 0x7FFF.
Bytes enc12(uint32_t v) {
    if (v < 0x80) return {static_cast<uint8_t>(v)};
    return {static_cast<uint8_t>(0x80 | (v >> 8)), static_cast<uint8_t>(v)};
}

// One byte below 0x80, otherwise four big-endian bytes with the top bit set as a marker, e.g.
// 0x1234 becomes 0x80 0x00 0x12 0x34.
Bytes enc14(uint32_t v) {
    if (v < 0x80) return {static_cast<uint8_t>(v)};
    return {static_cast<uint8_t>(0x80 | (v >> 24)), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Two big-endian bytes with the top bit clear below 0x8000, otherwise four with it set, e.g.
// 0x9000 becomes 0x80 0x00 0x90 0x00.
Bytes enc24(uint32_t v) {
    if (v < 0x8000) return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return {static_cast<uint8_t>(0x80 | (v >> 24)), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The width depends on the level: variable enc24 at level 6, 32 bits at level 5, and a truncated
// 16 bits at every other level.
Fields& Fields::type(uint32_t v) {
    if (level == 6)
        append(b, enc24(v));
    else if (level == 5)
        put32(b, v);
    else
        put16(b, static_cast<uint16_t>(v));
    return *this;
}

// One length byte before the text, enc14 at level 6; the text has no terminator.
Fields& Fields::name1(const std::string& s) {
    if (level == 6)
        append(b, enc14(static_cast<uint32_t>(s.size())));
    else
        put8(b, static_cast<uint8_t>(s.size()));
    putText(b, s);
    return *this;
}

// Below level 6 the length uses enc12, so names of 0x80 bytes or more take a two-byte prefix.
Fields& Fields::name12(const std::string& s) {
    append(b, level == 6 ? enc14(static_cast<uint32_t>(s.size())) : enc12(static_cast<uint32_t>(s.size())));
    putText(b, s);
    return *this;
}

// Below level 6 the name is marked by a 0x82 byte before its one-byte length.
Fields& Fields::fidName(const std::string& s) {
    if (level == 6) return name1(s);
    put8(b, 0x82);
    put8(b, static_cast<uint8_t>(s.size()));
    putText(b, s);
    return *this;
}

// Levels 1 and 2 use the marked form; higher levels use name12.
Fields& Fields::fidEncName(const std::string& s) { return level > 2 ? name12(s) : fidName(s); }

Fields& Fields::fidByteName(const std::string& s) { return level > 2 ? name1(s) : fidName(s); }

// Level 6 writes a bare enc24; other levels put a 0x83 marker first, then 32 bits at level 5 or 16
// bits otherwise.
Fields& Fields::fidIndex(uint32_t v) {
    if (level == 6) {
        append(b, enc24(v));
        return *this;
    }
    put8(b, 0x83);
    if (level == 5)
        put32(b, v);
    else
        put16(b, static_cast<uint16_t>(v));
    return *this;
}

// Level 3 uses the marked fidIndex form, 4 and 5 fixed 16 and 32 bits, other levels enc24.
Fields& Fields::index(uint32_t v) {
    if (level == 3) return fidIndex(v);
    if (level == 4) return u16(static_cast<uint16_t>(v));
    if (level == 5) return u32(v);
    append(b, enc24(v));
    return *this;
}

// A marker byte picks the smallest width: 0x88, 0x89 and 0x8A for 8-, 16- and 32-bit negatives,
// 0x8B, 0x85 and 0x86 for non-negatives; e.g. -200 gives 0x89 then 0xFF38 as 16 bits, and 300
// gives 0x85 then 300.
Fields& Fields::span(int64_t v) {
    if (v < 0) {
        if (v >= -128) return u8(0x88).u8(static_cast<uint8_t>(v));
        if (v >= -32768) return u8(0x89).u16(static_cast<uint16_t>(v));
        return u8(0x8A).u32(static_cast<uint32_t>(v));
    }
    if (v < 256) return u8(0x8B).u8(static_cast<uint8_t>(v));
    if (v < 65536) return u8(0x85).u16(static_cast<uint16_t>(v));
    return u8(0x86).u32(static_cast<uint32_t>(v));
}

// Appends length header, type byte and fields, where the length counts the type byte plus the
// fields; returns the record's start offset, which patch32 later takes as the handle.
uint32_t Symbols::add(uint8_t type, const Bytes& fields) {
    uint32_t location = static_cast<uint32_t>(_bytes.size());
    uint32_t length = static_cast<uint32_t>(fields.size() + 1);
    Bytes header;
    // The header is one byte at level 3, enc12 at levels 4 and 5, and enc14 otherwise.
    if (_level == 3)
        header = {static_cast<uint8_t>(length)};
    else if (_level == 4 || _level == 5)
        header = enc12(length);
    else
        header = enc14(length);
    append(_bytes, header);
    put8(_bytes, type);
    append(_bytes, fields);
    // Sizing to location+1 lets _header be indexed by any record start; slots between starts stay
    // zero.
    _header.resize(location + 1);
    _header[location] = static_cast<uint32_t>(header.size());
    return location;
}

uint32_t Symbols::procedure(uint8_t type, uint32_t offset, uint32_t length, const std::string& name,
                            uint32_t type_index, uint32_t class_type) {
    Procedure p;
    p.offset = offset;
    p.typeIndex = type_index;
    p.length = length;
    // The body defaults to the whole procedure length.
    p.body = length;
    p.classType = class_type;
    p.name = name;
    return procedure(type, p);
}

uint32_t Symbols::procedure(uint8_t type, const Procedure& p) {
    Fields f(_level);
    f.u32(p.offset);
    // Type 0x35 has its own layout: a fixed 32-bit type index, a 16-bit body and a name12 name.
    if (type == 0x35) {
        f.u32(p.typeIndex).u32(p.length).u16(p.prolog).u16(static_cast<uint16_t>(p.body)).u32(p.nameSpace);
        f.u8(p.nearFar).name12(p.name);
        return add(type, f);
    }
    f.type(p.typeIndex).u32(p.length).u16(p.prolog).u32(p.body);
    // Type 0x1A carries a class type in place of the flag bytes; other types write the flag and a
    // zero byte, plus two more zero bytes at level 5.
    if (type == 0x1A) {
        f.type(p.classType);
    } else {
        f.u8(p.flag).u8(0);
        if (_level == 5) f.u16(0);
    }
    f.u8(p.nearFar);
    if (type == 0x1D || type == 0x1A)
        f.name12(p.name);
    else
        f.name1(p.name);
    return add(type, f);
}

void Symbols::patch32(uint32_t location, uint32_t pos, uint32_t v) {
    // pos counts from the first field byte, past the header and the type byte: a record at 10 with
    // a one-byte header and pos 4 is patched at 16; at() throws for a location beyond every
    // recorded start.
    poke32(_bytes, location + _header.at(location) + 1 + pos, v);
}

// The length counts the code byte plus fields; level 6 writes it as enc24, other levels as 16
// bits, preceded by a zero byte at levels 1 and 2.
Bytes typeRecord(unsigned level, uint8_t code, const Bytes& fields) {
    Bytes out;
    uint32_t length = static_cast<uint32_t>(fields.size() + 1);
    if (level == 6) {
        append(out, enc24(length));
    } else {
        if (level <= 2) put8(out, 0);
        put16(out, static_cast<uint16_t>(length));
    }
    put8(out, code);
    append(out, fields);
    return out;
}

// Three 32-bit words, then each name with a one-byte length prefix and no terminator.
Bytes fileNames(const std::vector<std::string>& names, uint32_t start, uint32_t primary) {
    Bytes b;
    put32(b, start);
    put32(b, primary);
    put32(b, static_cast<uint32_t>(names.size()));
    for (const auto& n : names) {
        put8(b, static_cast<uint8_t>(n.size()));
        putText(b, n);
    }
    return b;
}

// Each entry is a 16- or 32-bit line number, the file as 16 bits or as a byte with a zero pad,
// then a 32-bit offset.
static void putLines(Bytes& b, const std::vector<Line>& lines, bool wide, bool byte_file) {
    for (const auto& l : lines) {
        if (wide)
            put32(b, l.line);
        else
            put16(b, static_cast<uint16_t>(l.line));
        if (byte_file) {
            put8(b, static_cast<uint8_t>(l.file));
            put8(b, 0);
        } else {
            put16(b, l.file);
        }
        put32(b, l.offset);
    }
}

Bytes v04Lines(uint8_t type, uint16_t segment, uint32_t base_address, const std::vector<Line>& lines) {
    Bytes b;
    put16(b, 0);
    put8(b, type);
    put8(b, 0);
    put16(b, static_cast<uint16_t>(lines.size()));
    put16(b, segment);
    put32(b, base_address);
    // Type 5 selects 32-bit line numbers.
    putLines(b, lines, type == 5, false);
    return b;
}

Bytes v04Files(const std::vector<std::string>& names) {
    Bytes table = fileNames(names);
    Bytes b;
    put16(b, 0);
    put8(b, 3);
    put8(b, 0);
    put32(b, 0);
    put32(b, static_cast<uint32_t>(table.size()));
    append(b, table);
    return b;
}

// Type 4 has a zero word and 8 filler bytes per entry; other types carry a 1 and a zero dword,
// then 12 bytes per entry for type 1 or 16 otherwise, e.g. type 1 with count 2 gives 6+6+24 = 36
// bytes.
Bytes v04Skipped(uint8_t type, uint16_t count) {
    Bytes b;
    put16(b, 0);
    put8(b, type);
    put8(b, 0);
    put16(b, count);
    if (type == 4) {
        put16(b, 0);
        b.resize(b.size() + count * 8u, 0xEE);
        return b;
    }
    put16(b, 1);
    put32(b, 0);
    b.resize(b.size() + count * (type == 1 ? 12u : 16u), 0xEE);
    return b;
}

// The file table's size is written before the lines and the table follows them; no names gives a
// size of zero and no table.
Bytes v03Block(uint16_t segment, const std::vector<Line>& lines, const std::vector<std::string>& names) {
    Bytes table = names.empty() ? Bytes{} : fileNames(names);
    Bytes b;
    put16(b, 0);
    put8(b, 0);
    put8(b, 0);
    put16(b, static_cast<uint16_t>(lines.size()));
    put16(b, segment);
    put32(b, static_cast<uint32_t>(table.size()));
    putLines(b, lines, false, false);
    append(b, table);
    return b;
}

// paths times 6 filler bytes of 0xEE sit between the lines and the file names.
Bytes v01Table(const std::vector<Line>& lines, const std::vector<std::string>& names, uint16_t paths) {
    Bytes b;
    put16(b, 0);
    put8(b, 0);
    put8(b, 0);
    put16(b, static_cast<uint16_t>(lines.size()));
    put16(b, paths);
    putLines(b, lines, false, true);
    b.resize(b.size() + paths * 6u, 0xEE);
    append(b, fileNames(names));
    return b;
}

// Only level 6 prefixes the name length with enc14; other levels use one byte.
Bytes public32(unsigned level, uint32_t offset, uint16_t segment, const std::string& name, uint16_t type) {
    Bytes b;
    put32(b, offset);
    put16(b, segment);
    put16(b, type);
    if (level == 6)
        append(b, enc14(static_cast<uint32_t>(name.size())));
    else
        put8(b, static_cast<uint8_t>(name.size()));
    putText(b, name);
    return b;
}

Bytes public16(uint16_t offset, uint16_t segment, const std::string& name, uint16_t type) {
    Bytes b;
    put16(b, offset);
    put16(b, segment);
    put16(b, type);
    put8(b, static_cast<uint8_t>(name.size()));
    putText(b, name);
    return b;
}

}  // namespace testsupport::hll
