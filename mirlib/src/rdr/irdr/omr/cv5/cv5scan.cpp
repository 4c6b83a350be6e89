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

using platform::bytes::ByteReader;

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

bool get_numeric_leaf_unsigned_int(const Byte*& cursor, const Byte* end, uint32_t& value) {
    ByteReader r = bytes_between(cursor, end);
    bool ok = read_numeric_leaf(r, value);
    cursor = ok ? cursor + r.position() : end;
    return ok;
}

bool skip_lpname(const Byte*& cursor, const Byte* end) {
    ByteReader r = bytes_between(cursor, end);
    std::string name;
    bool ok = read_lpname(r, name);
    cursor = ok ? cursor + r.position() : end;
    return ok;
}

std::string lpname_string(const Byte* p, const Byte* end) {
    ByteReader r = bytes_between(p, end);
    std::string name;
    return read_lpname(r, name) ? name : std::string();
}

bool skip_lf_pad(const Byte*& cursor, const Byte* end) {
    ByteReader r = bytes_between(cursor, end);
    uint8_t pad;
    if (!r.u8At(0, pad) || pad <= 0xF0) return false;
    unsigned n = pad & 0x0Fu;
    cursor = r.holds(0, n) ? cursor + n : end;
    return true;
}

bool is_anonymous(const Byte* lpname, const Byte* end) {
    std::string name = lpname_string(lpname, end);
    size_t colons = name.rfind("::");
    std::string last = colons == std::string::npos ? name : name.substr(colons + 2);
    return last == "__unnamed";
}

bool member_attr_introduces_virtual(Member_Attribute attribute) {
    return attribute.mprop() == 4 || attribute.mprop() == 6;
}

uint32_t get_offset_sign(uint32_t value) { return value > 0 ? 1u : 0u; }

namespace {

// The one-byte-length name at the reader: its address, the reader past it.
const Byte* name_at(const Byte* start, ByteReader& r) {
    const Byte* name = start + r.position();
    std::string text;
    read_lpname(r, text);
    return name;
}

}  // namespace

// ---- symbols ----

Scan_Symbol::Scan_Symbol(uint16_t debug_version, const Byte* startp, const Byte* end)
    : _debug_version(debug_version), _startp(startp), _end(end) {
    ByteReader r = bytes_between(startp, end);
    _recType = r.u16();
    _fits = r.ok();
}

ByteReader Scan_Symbol::fields() const {
    ByteReader r = bytes_between(_startp, _end);
    r.skip(2);
    return r;
}

void Scan_Symbol::finish(const ByteReader& r) {
    _fits = _fits && r.ok();
    _fields_end = _fits ? _startp + r.position() : nullptr;
}

const Byte* Scan_Symbol::finish_named(const ByteReader& r, const Byte* name) {
    finish(r);
    return _fits ? name : nullptr;
}

Scan_S_SSearch::Scan_S_SSearch(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _symoff = r.u32();
    _segment = r.u16();
    finish(r);
}

Scan_S_Constant::Scan_S_Constant(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _type = r.u32();
    const Byte* name = read_numeric_leaf(r, _value) ? name_at(s, r) : nullptr;
    _lpname = finish_named(r, name);
}

Scan_S_Udt::Scan_S_Udt(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _type = r.u32();
    _lpname = finish_named(r, name_at(s, r));
}

Scan_S_BPRel32::Scan_S_BPRel32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _offset = r.u32();
    _type = r.u32();
    _lpname = finish_named(r, name_at(s, r));
}

Scan_S_Register::Scan_S_Register(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _type = r.u32();
    _register = r.u16();
    _lpname = finish_named(r, name_at(s, r));
}

Scan_S_LData32::Scan_S_LData32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _type = r.u32();
    _offset = r.u32();
    _segment = r.u16();
    _lpname = finish_named(r, name_at(s, r));
}

Scan_S_LProc32::Scan_S_LProc32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _pParent = r.u32();
    _pEnd = r.u32();
    _pNext = r.u32();
    _proc_length = r.u32();
    _debug_start = r.u32();
    _debug_end = r.u32();
    _proctype = r.u32();
    _offset = r.u32();
    _segment = r.u16();
    _flags = r.u8();
    _lpname = finish_named(r, name_at(s, r));
}

Scan_S_Block32::Scan_S_Block32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    ByteReader r = fields();
    _pParent = r.u32();
    _pEnd = r.u32();
    _length = r.u32();
    _offset = r.u32();
    _segment = r.u16();
    _lpname = finish_named(r, name_at(s, r));
}

// ---- leaves ----

void Scan_LF::finish(const Byte*& cursor, const ByteReader& r) {
    _fits = r.ok();
    cursor = _fits ? at(r) : _end;
}

Scan_LF_Modifier::Scan_LF_Modifier(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    Data = c;
    _index = r.u32();
    _attribute = r.u16();
    finish(c, r);
    if (!_fits) Data = nullptr;
}

Scan_LF_Pointer::Scan_LF_Pointer(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _type = r.u32();
    _attribute = r.u32();
    _fits = r.ok();
    if (_fits) _variant = at(r);
}

Scan_LF_Array::Scan_LF_Array(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _elemtype = r.u32();
    _idxtype = r.u32();
    if (read_numeric_leaf(r, _length)) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_Class::Scan_LF_Class(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _count = r.u16();
    _property = Property_Bit_Field(r.u16());
    _field = r.u32();
    _dlist = r.u32();
    _vshape = r.u32();
    if (read_numeric_leaf(r, _length)) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_Union::Scan_LF_Union(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _count = r.u16();
    _property = Property_Bit_Field(r.u16());
    _field = r.u32();
    if (read_numeric_leaf(r, _length)) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_Enumeration::Scan_LF_Enumeration(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _count = r.u16();
    _property = Property_Bit_Field(r.u16());
    _type = r.u32();
    _flist = r.u32();
    if (r.ok()) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_Procedure::Scan_LF_Procedure(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _rvtype = r.u32();
    _call = r.u8();
    _reserved = r.u8();
    _parms = r.u16();
    _arglist = r.u32();
    finish(c, r);
}

Scan_LF_MFunction::Scan_LF_MFunction(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _rvtype = r.u32();
    _class = r.u32();
    _this = r.u32();
    _call = r.u8();
    _res = r.u8();
    _parms = r.u16();
    _arglist = r.u32();
    _thisadjust = r.u32();
    _fits = r.ok();
}

Scan_LF_ArgList::Scan_LF_ArgList(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    uint32_t count = r.u32();
    const Byte* indices = at(r);
    // The count is kept only when every index it announces is there.
    if (r.ok() && r.remaining() / 4 >= count) {
        _argcount = count;
        _indices = indices;
        r.skip(4 * static_cast<size_t>(count));
    } else {
        r.fail();
    }
    finish(c, r);
}

Scan_LF_BitField::Scan_LF_BitField(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _type = r.u32();
    _length = r.u8();
    _position = r.u8();
    finish(c, r);
}

Scan_LF_MethodList::Scan_LF_MethodList(uint16_t v, const Byte* start, const Byte* end)
    : Scan_LF(v, start, end), _cursor(start) {
    _fits = fields().ok();
}

bool Scan_LF_MethodList::get_next(Member_Attribute& attribute, uint32_t& type, uint32_t& vtable_offset) {
    ByteReader r = bytes_between(_cursor, _end);
    Member_Attribute a(r.u16());
    r.skip(2);
    uint32_t t = r.u32();
    uint32_t offset = member_attr_introduces_virtual(a) ? r.u32() : 0;
    if (r.failed()) {
        _cursor = _end;
        return false;
    }
    attribute = a;
    type = t;
    vtable_offset = offset;
    _cursor += r.position();
    return true;
}

Scan_LF_BClass::Scan_LF_BClass(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _attribute = Member_Attribute(r.u16());
    _type = r.u32();
    if (r.ok()) read_numeric_leaf(r, _offset);
    finish(c, r);
}

Scan_LF_Enumerate::Scan_LF_Enumerate(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _attribute = Member_Attribute(r.u16());
    if (r.ok() && read_numeric_leaf(r, _value)) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_Member::Scan_LF_Member(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _attr = Member_Attribute(r.u16());
    _type = r.u32();
    if (r.ok() && read_numeric_leaf(r, _offset)) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_StaticMember::Scan_LF_StaticMember(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _attr = Member_Attribute(r.u16());
    _type = r.u32();
    if (r.ok()) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_Method::Scan_LF_Method(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _count = r.u16();
    _mlist = r.u32();
    if (r.ok()) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_NestedType::Scan_LF_NestedType(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    r.skip(2);  // padding
    _index = r.u32();
    if (r.ok()) _lpname = name_at(startp, r);
    finish(c, r);
}

Scan_LF_VFuncTab::Scan_LF_VFuncTab(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    r.skip(2);  // padding
    _type = r.u32();
    finish(c, r);
}

Scan_LF_OneMethod::Scan_LF_OneMethod(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    ByteReader r = fields();
    _attribute = Member_Attribute(r.u16());
    _type = r.u32();
    if (r.ok() && vbaseoffset_is_present()) _vbaseoff = r.u32();
    if (r.ok()) _lpname = name_at(startp, r);
    finish(c, r);
}

bool skip_subfield(uint16_t v, uint16_t leaf, const Byte*& c, const Byte* e) {
    bool ok;
    switch (leaf) {
    case LF_ENUMERATE: ok = Scan_LF_Enumerate(v, c, e).fits(); break;
    case LF_BCLASS: ok = Scan_LF_BClass(v, c, e).fits(); break;
    case LF_MEMBER: ok = Scan_LF_Member(v, c, e).fits(); break;
    case LF_STMEMBER: ok = Scan_LF_StaticMember(v, c, e).fits(); break;
    case LF_METHOD: ok = Scan_LF_Method(v, c, e).fits(); break;
    case LF_NESTTYPE: ok = Scan_LF_NestedType(v, c, e).fits(); break;
    case LF_VFUNCTAB: ok = Scan_LF_VFuncTab(v, c, e).fits(); break;
    case LF_ONEMETHOD: ok = Scan_LF_OneMethod(v, c, e).fits(); break;
    default: ok = false; c = e; break;
    }
    if (ok)
        while (skip_lf_pad(c, e)) {
        }
    return ok;
}

}  // namespace cv5
