#include "rdr/irdr/omr/cv5/cv5scan.hpp"

namespace cv5 {

namespace {

// Width of the value that follows a numeric leaf code of 0x8000 and up;
// -1 for codes that are no numeric leaf, -2 for a counted string, -3 for a
// NUL-terminated one.
int numeric_width(uint16_t code) {
    switch (code) {
        case 0x8000: return 1;   // LF_CHAR
        case 0x8001:             // LF_SHORT
        case 0x8002: return 2;   // LF_USHORT
        case 0x8003:             // LF_LONG
        case 0x8004:             // LF_ULONG
        case 0x8005: return 4;   // LF_REAL32
        case 0x8006: return 8;   // LF_REAL64
        case 0x8007: return 10;  // LF_REAL80
        case 0x8008: return 16;  // LF_REAL128
        case 0x8009:             // LF_QUADWORD
        case 0x800A: return 8;   // LF_UQUADWORD
        case 0x800B: return 6;   // LF_REAL48
        case 0x800C: return 8;   // LF_COMPLEX32
        case 0x800D: return 16;  // LF_COMPLEX64
        case 0x800E: return 20;  // LF_COMPLEX80
        case 0x800F: return 32;  // LF_COMPLEX128
        case 0x8010: return -2;  // LF_VARSTRING
        case 0x8017:             // LF_OCTWORD
        case 0x8018:             // LF_UOCTWORD
        case 0x8019: return 16;  // LF_DECIMAL
        case 0x801A: return 8;   // LF_DATE
        case 0x801B: return -3;  // LF_UTF8STRING
        case 0x801C: return 2;   // LF_REAL16
        default: return -1;
    }
}

}  // namespace

bool read_numeric_leaf(ByteReader& r, uint32_t& value) {
    value = 0;
    uint16_t code = r.u16();
    if (r.failed()) return false;
    if (code < 0x8000) {
        value = code;
        return true;
    }
    int width = numeric_width(code);
    uint64_t n = 0;
    std::string text;
    if (width >= 0)
        n = static_cast<uint64_t>(width);
    else if (width == -2 && r.holds(r.position(), 2))
        n = 2u + r.u16At(r.position());
    else if (width == -3 && r.cStringAt(r.position(), text))
        n = text.size() + 1u;
    else
        return r.fail();
    if (!r.holds(r.position(), n)) return r.fail();
    if (code == LF_USHORT) value = r.u16At(r.position());
    if (code == LF_ULONG) value = r.u32At(r.position());
    return r.skip(static_cast<size_t>(n));
}

bool read_lpname(ByteReader& r, std::string& name) { return r.readChars(r.u8(), name) && r.ok(); }

bool skip_lf_pad(ByteReader& r) {
    uint8_t pad;
    if (!r.peekU8(pad) || pad <= 0xF0) return false;
    size_t n = pad & 0x0Fu;
    r.skip(n < r.remaining() ? n : r.remaining());
    return true;
}

bool is_anonymous(const std::string& name) {
    size_t colons = name.rfind("::");
    return name.compare(colons == std::string::npos ? 0 : colons + 2, std::string::npos, "__unnamed") == 0;
}

bool member_attr_introduces_virtual(Member_Attribute attribute) {
    return attribute.mprop() == 4 || attribute.mprop() == 6;
}

uint32_t get_offset_sign(uint32_t value) { return value > 0 ? 1u : 0u; }

}  // namespace cv5
