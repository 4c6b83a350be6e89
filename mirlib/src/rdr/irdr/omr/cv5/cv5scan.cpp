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

bool get_numeric_leaf_unsigned_int(const Byte*& cursor, const Byte* end, uint32_t& value) {
    value = 0;
    if (!fits(cursor, end, 2)) {
        cursor = end;
        return false;
    }
    uint16_t code = load16(cursor);
    const Byte* p = cursor + 2;
    if (code < 0x8000) {
        value = code;
        cursor = p;
        return true;
    }
    int width = numeric_width(code);
    uint64_t n = 0;
    if (width >= 0) {
        n = static_cast<uint64_t>(width);
    } else if (width == -2) {
        if (!fits(p, end, 2)) width = -1;
        else n = 2u + load16(p);
    } else if (width == -3) {
        const Byte* q = p;
        while (q < end && *q) ++q;
        if (q == end) width = -1;
        else n = static_cast<uint64_t>(q - p) + 1;
    }
    if (width == -1 || !fits(p, end, n)) {
        cursor = end;
        return false;
    }
    if (code == LF_USHORT) value = load16(p);
    if (code == LF_ULONG) value = load32(p);
    cursor = p + n;
    return true;
}

bool skip_lpname(const Byte*& cursor, const Byte* end) {
    if (!fits(cursor, end, 1) || !fits(cursor + 1, end, *cursor)) {
        cursor = end;
        return false;
    }
    cursor += 1u + *cursor;
    return true;
}

std::string lpname_string(const Byte* p, const Byte* end) {
    const Byte* q = p;
    if (!skip_lpname(q, end)) return {};
    return std::string(reinterpret_cast<const char*>(p + 1), *p);
}

bool skip_lf_pad(const Byte*& cursor, const Byte* end) {
    if (!fits(cursor, end, 1) || *cursor <= 0xF0) return false;
    unsigned n = *cursor & 0x0Fu;
    cursor = fits(cursor, end, n) ? cursor + n : end;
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

// ---- symbols ----

Scan_Symbol::Scan_Symbol(uint16_t debug_version, const Byte* startp, const Byte* end)
    : _debug_version(debug_version), _startp(startp), _end(end) {
    if (cv5::fits(startp, end, 2)) {
        _recType = load16(startp);
        _fits = true;
    }
}

bool Scan_Symbol::need(uint64_t n) {
    if (!cv5::fits(_startp, _end, n)) _fits = false;
    if (_fits) _fields_end = _startp + n;
    return _fits;
}

const Byte* Scan_Symbol::name_at(const Byte* p) {
    if (!_fits) return nullptr;
    const Byte* q = p;
    if (!skip_lpname(q, _end)) {
        _fits = false;
        return nullptr;
    }
    _fields_end = q;
    return q;
}

Scan_S_SSearch::Scan_S_SSearch(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(8)) return;
    _symoff = load32(s + 2);
    _segment = load16(s + 6);
}

Scan_S_Constant::Scan_S_Constant(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(6)) return;
    _type = load32(s + 2);
    const Byte* p = s + 6;
    if (!get_numeric_leaf_unsigned_int(p, e, _value)) {
        _fits = false;
        return;
    }
    if (name_at(p)) _lpname = p;
}

Scan_S_Udt::Scan_S_Udt(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(6)) return;
    _type = load32(s + 2);
    if (name_at(s + 6)) _lpname = s + 6;
}

Scan_S_BPRel32::Scan_S_BPRel32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(10)) return;
    _offset = load32(s + 2);
    _type = load32(s + 6);
    if (name_at(s + 10)) _lpname = s + 10;
}

Scan_S_Register::Scan_S_Register(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(8)) return;
    _type = load32(s + 2);
    _register = load16(s + 6);
    if (name_at(s + 8)) _lpname = s + 8;
}

Scan_S_LData32::Scan_S_LData32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(12)) return;
    _type = load32(s + 2);
    _offset = load32(s + 6);
    _segment = load16(s + 10);
    if (name_at(s + 12)) _lpname = s + 12;
}

Scan_S_LProc32::Scan_S_LProc32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(37)) return;
    _pParent = load32(s + 2);
    _pEnd = load32(s + 6);
    _pNext = load32(s + 10);
    _proc_length = load32(s + 14);
    _debug_start = load32(s + 18);
    _debug_end = load32(s + 22);
    _proctype = load32(s + 26);
    _offset = load32(s + 30);
    _segment = load16(s + 34);
    _flags = s[36];
    if (name_at(s + 37)) _lpname = s + 37;
}

Scan_S_Block32::Scan_S_Block32(uint16_t v, const Byte* s, const Byte* e) : Scan_Symbol(v, s, e) {
    if (!need(20)) return;
    _pParent = load32(s + 2);
    _pEnd = load32(s + 6);
    _length = load32(s + 10);
    _offset = load32(s + 14);
    _segment = load16(s + 18);
    if (name_at(s + 20)) _lpname = s + 20;
}

// ---- leaves ----

void Scan_LF::finish(const Byte*& cursor, const Byte* p, bool ok) {
    _fits = ok;
    cursor = ok ? p : _end;
}

Scan_LF_Modifier::Scan_LF_Modifier(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    if (ok) {
        Data = c;
        _index = load32(c);
        _attribute = load16(c + 4);
    }
    finish(c, c + (ok ? 6 : 0), ok);
}

Scan_LF_Pointer::Scan_LF_Pointer(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    _fits = need(8);
    if (!_fits) return;
    _type = load32(c);
    _attribute = load32(c + 4);
    _variant = c + 8;
}

Scan_LF_Array::Scan_LF_Array(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(8);
    const Byte* p = c + (ok ? 8 : 0);
    if (ok) {
        _elemtype = load32(c);
        _idxtype = load32(c + 4);
        ok = get_numeric_leaf_unsigned_int(p, e, _length);
        _lpname = p;
        ok = ok && skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_Class::Scan_LF_Class(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(16);
    const Byte* p = c + (ok ? 16 : 0);
    if (ok) {
        _count = load16(c);
        _property = Property_Bit_Field(load16(c + 2));
        _field = load32(c + 4);
        _dlist = load32(c + 8);
        _vshape = load32(c + 12);
        ok = get_numeric_leaf_unsigned_int(p, e, _length);
        _lpname = p;
        ok = ok && skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_Union::Scan_LF_Union(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(8);
    const Byte* p = c + (ok ? 8 : 0);
    if (ok) {
        _count = load16(c);
        _property = Property_Bit_Field(load16(c + 2));
        _field = load32(c + 4);
        ok = get_numeric_leaf_unsigned_int(p, e, _length);
        _lpname = p;
        ok = ok && skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_Enumeration::Scan_LF_Enumeration(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(12);
    const Byte* p = c + (ok ? 12 : 0);
    if (ok) {
        _count = load16(c);
        _property = Property_Bit_Field(load16(c + 2));
        _type = load32(c + 4);
        _flist = load32(c + 8);
        _lpname = p;
        ok = skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_Procedure::Scan_LF_Procedure(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(12);
    if (ok) {
        _rvtype = load32(c);
        _call = c[4];
        _reserved = c[5];
        _parms = load16(c + 6);
        _arglist = load32(c + 8);
    }
    finish(c, c + (ok ? 12 : 0), ok);
}

Scan_LF_MFunction::Scan_LF_MFunction(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    _fits = need(24);
    if (!_fits) return;
    _rvtype = load32(c);
    _class = load32(c + 4);
    _this = load32(c + 8);
    _call = c[12];
    _res = c[13];
    _parms = load16(c + 14);
    _arglist = load32(c + 16);
    _thisadjust = load32(c + 20);
}

Scan_LF_ArgList::Scan_LF_ArgList(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(4) && cv5::fits(c + 4, e, 4 * static_cast<uint64_t>(load32(c)));
    if (ok) {
        _argcount = load32(c);
        _indices = c + 4;
    }
    finish(c, ok ? c + 4 + 4 * static_cast<uint64_t>(_argcount) : c, ok);
}

Scan_LF_BitField::Scan_LF_BitField(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    if (ok) {
        _type = load32(c);
        _length = c[4];
        _position = c[5];
    }
    finish(c, c + (ok ? 6 : 0), ok);
}

Scan_LF_MethodList::Scan_LF_MethodList(uint16_t v, const Byte* start, const Byte* end)
    : Scan_LF(v, start, end), _cursor(start) {
    _fits = cv5::fits(start, end, 0);
}

bool Scan_LF_MethodList::get_next(Member_Attribute& attribute, uint32_t& type, uint32_t& vtable_offset) {
    if (!cv5::fits(_cursor, _end, 8)) {
        _cursor = _end;
        return false;
    }
    Member_Attribute a(load16(_cursor));
    uint64_t size = member_attr_introduces_virtual(a) ? 12 : 8;
    if (!cv5::fits(_cursor, _end, size)) {
        _cursor = _end;
        return false;
    }
    attribute = a;
    type = load32(_cursor + 4);
    vtable_offset = size == 12 ? load32(_cursor + 8) : 0;
    _cursor += size;
    return true;
}

Scan_LF_BClass::Scan_LF_BClass(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    const Byte* p = c + (ok ? 6 : 0);
    if (ok) {
        _attribute = Member_Attribute(load16(c));
        _type = load32(c + 2);
        ok = get_numeric_leaf_unsigned_int(p, e, _offset);
    }
    finish(c, p, ok);
}

Scan_LF_Enumerate::Scan_LF_Enumerate(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(2);
    const Byte* p = c + (ok ? 2 : 0);
    if (ok) {
        _attribute = Member_Attribute(load16(c));
        ok = get_numeric_leaf_unsigned_int(p, e, _value);
        _lpname = p;
        ok = ok && skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_Member::Scan_LF_Member(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    const Byte* p = c + (ok ? 6 : 0);
    if (ok) {
        _attr = Member_Attribute(load16(c));
        _type = load32(c + 2);
        ok = get_numeric_leaf_unsigned_int(p, e, _offset);
        _lpname = p;
        ok = ok && skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_StaticMember::Scan_LF_StaticMember(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    const Byte* p = c + (ok ? 6 : 0);
    if (ok) {
        _attr = Member_Attribute(load16(c));
        _type = load32(c + 2);
        _lpname = p;
        ok = skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_Method::Scan_LF_Method(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    const Byte* p = c + (ok ? 6 : 0);
    if (ok) {
        _count = load16(c);
        _mlist = load32(c + 2);
        _lpname = p;
        ok = skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_NestedType::Scan_LF_NestedType(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    const Byte* p = c + (ok ? 6 : 0);
    if (ok) {
        _index = load32(c + 2);
        _lpname = p;
        ok = skip_lpname(p, e);
    }
    finish(c, p, ok);
}

Scan_LF_VFuncTab::Scan_LF_VFuncTab(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    if (ok) _type = load32(c + 2);
    finish(c, c + (ok ? 6 : 0), ok);
}

Scan_LF_OneMethod::Scan_LF_OneMethod(uint16_t v, const Byte*& c, const Byte* e) : Scan_LF(v, c, e) {
    bool ok = need(6);
    const Byte* p = c + (ok ? 6 : 0);
    if (ok) {
        _attribute = Member_Attribute(load16(c));
        _type = load32(c + 2);
        if (vbaseoffset_is_present()) {
            ok = need(10);
            if (ok) {
                _vbaseoff = load32(c + 6);
                p = c + 10;
            }
        }
        _lpname = p;
        ok = ok && skip_lpname(p, e);
    }
    finish(c, p, ok);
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
