#include "rdr/irdr/omr/cv5/cv5data.hpp"

namespace cv5 {

bool Record_Walker::next(Symbol_Record& r) {
    if (_ended || _next > _size || _size - _next < 2) {
        _ended = true;
        return false;
    }
    uint32_t length = load16(_base + _next);
    if (length > _size - _next - 2) {
        _ended = true;
        return false;
    }
    r.offset = _next;
    r.start = _base + _next + 2;
    r.end = r.start + length;
    r.type = length >= 2 ? load16(r.start) : 0;
    _current_end = _next + 2 + length;
    _next = _current_end + (_current_end & 1u);
    return true;
}

void Record_Walker::jump(uint32_t target) {
    if (target < _current_end || target >= _size) {
        _ended = true;
        return;
    }
    _next = target;
}

bool global_records(const Byte* base, uint32_t size, const Byte*& records, uint32_t& records_size) {
    if (!base || size < 16) return false;
    records = base + 16;
    uint32_t cb = load32(base + 4);
    records_size = cb < size - 16 ? cb : size - 16;
    return true;
}

std::vector<Source_File> read_source_module(const Byte* base, uint32_t size) {
    std::vector<Source_File> out;
    const Byte* end = base + size;
    if (!fits(base, end, 4)) return out;
    uint32_t files = load16(base);
    if (!fits(base + 4, end, 4ull * files)) return out;
    for (uint32_t i = 0; i < files; ++i) {
        uint32_t at = load32(base + 4 + 4 * i);
        const Byte* f = base + (at <= size ? at : size);
        if (at > size || !fits(f, end, 4)) break;
        uint32_t blocks = load16(f);
        uint64_t header = 4 + 12ull * blocks;  // block offsets and start/end pairs
        if (!fits(f, end, header)) break;
        const Byte* name = f + header;
        Source_File file;
        if (!fits(name, end, 1) || !fits(name + 1, end, *name)) break;
        file.name.assign(reinterpret_cast<const char*>(name + 1), *name);
        for (uint32_t j = 0; j < blocks; ++j) {
            uint32_t bat = load32(f + 4 + 4 * j);
            if (bat > size || !fits(base + bat, end, 4)) continue;
            const Byte* blk = base + bat;
            Line_Block block;
            block.segment = load16(blk);
            uint32_t pairs = load16(blk + 2);
            if (!fits(blk + 4, end, 6ull * pairs)) continue;
            block.pairs.reserve(pairs);
            for (uint32_t k = 0; k < pairs; ++k)
                block.pairs.emplace_back(load32(blk + 4 + 4 * k), load16(blk + 4 + 4ull * pairs + 2 * k));
            file.blocks.push_back(std::move(block));
        }
        out.push_back(std::move(file));
    }
    return out;
}

std::vector<Public_Record> read_global_publics(const Byte* base, uint32_t size, uint16_t debug_version) {
    std::vector<Public_Record> out;
    const Byte* records;
    uint32_t records_size;
    if (!global_records(base, size, records, records_size)) return out;
    const Byte* end = records + records_size;
    bool v11 = debug_version == kVersion11;
    for (const Byte* p = records; fits(p, end, 4);) {
        uint32_t length = load16(p);
        const Byte* next = p + 2 + length;
        if (!fits(p, end, 2ull + length)) break;
        Public_Record r;
        const Byte* name = p + 14;
        if (fits(p, next, v11 ? 15 : 13)) {
            if (v11) {
                r.type = load32(p + 4);
                r.offset = load32(p + 8);
                r.segment = load16(p + 12);
            } else {
                r.offset = load32(p + 4);
                r.segment = load16(p + 8);
                r.type = load16(p + 10);
                name = p + 12;
            }
            if (fits(name + 1, next, *name)) {
                r.name.assign(reinterpret_cast<const char*>(name + 1), *name);
                out.push_back(std::move(r));
            }
        }
        p = next;
    }
    return out;
}

std::vector<Public_Record> read_unit_publics(const Byte* base, uint32_t size) {
    std::vector<Public_Record> out;
    const Byte* end = base + size;
    for (const Byte* p = base; fits(p, end, 9);) {
        Public_Record r;
        r.offset = load32(p);
        r.segment = load16(p + 4);
        r.type = load16(p + 6);
        const Byte* name = p + 8;
        if (!fits(name + 1, end, *name)) break;
        r.name.assign(reinterpret_cast<const char*>(name + 1), *name);
        out.push_back(std::move(r));
        p = name + 1 + *name;
    }
    return out;
}

Global_Types::Global_Types(const Byte* base, uint32_t size) : _base(base), _size(size) {
    if (!base || size < 8) return;
    uint32_t count = load32(base + 4);
    uint64_t records = 8 + 4ull * count;
    if (records > size) return;  // the offset array does not fit
    _count = count;
    _records = static_cast<uint32_t>(records);
}

bool Global_Types::record(uint32_t index, uint16_t& leaf, const Byte*& fields, const Byte*& end) const {
    if (index < 0x1000 || index - 0x1000 >= _count) return false;
    uint64_t at = uint64_t{_records} + load32(_base + 8 + 4ull * (index - 0x1000));
    if (at > _size || _size - at < 4) return false;
    const Byte* r = _base + at;
    uint32_t length = load16(r);
    if (length < 2 || length > _size - at - 2) return false;
    leaf = load16(r + 2);
    fields = r + 4;
    end = r + 2 + length;
    return true;
}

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
