// Scanners of CodeView symbol records and type leaves (32-bit type
// indices, little-endian).  Each scanner is built on one record, or on a
// cursor inside a field list, together with the end of the bytes it may
// read; it reads the record's fields in order through a ByteReader over
// those bytes and exposes them as members.  A scanner whose fields do not
// fit before the end reports !fits() and its members mean nothing (a leaf
// scanner then also moves the cursor to the end, so a walk over a field
// list always stops).
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.hpp"

namespace cv5 {

using Byte = unsigned char;

// Symbol record types.
enum CV5_S_Symbol : uint16_t {
    CV5_S_COMPILE = 0x0001,
    CV5_S_SSEARCH = 0x0005,
    CV5_S_END = 0x0006,
    CV5_S_SKIP = 0x0007,
    CV5_S_CVRESERVE = 0x0008,
    CV5_S_OBJNAME = 0x0009,
    CV5_S_ENDARG = 0x000A,
    CV5_S_COBOLUDT = 0x000B,
    CV5_S_MANYREG = 0x000C,
    CV5_S_RETURN = 0x000D,
    CV5_S_ENTRYTHIS = 0x000E,
    CV5_S_THUNK32 = 0x0206,
    CV5_S_BLOCK32 = 0x0207,
    CV5_S_PROCREF = 0x0400,
    CV5_S_DATAREF = 0x0401,
    CV5_S_ALIGN = 0x0402,
    CV5_S_REGISTER = 0x1001,
    CV5_S_CONSTANT = 0x1002,
    CV5_S_UDT = 0x1003,
    CV5_S_COBOLUDT2 = 0x1004,
    CV5_S_MANYREG2 = 0x1005,
    CV5_S_BPREL32 = 0x1006,
    CV5_S_LDATA32 = 0x1007,
    CV5_S_GDATA32 = 0x1008,
    CV5_S_PUB32 = 0x1009,
    CV5_S_LPROC32 = 0x100A,
    CV5_S_GPROC32 = 0x100B,
    CV5_S_VFTABLE32 = 0x100C,
    CV5_S_REGREL32 = 0x100D,
    CV5_S_LTHREAD32 = 0x100E,
    CV5_S_GTHREAD32 = 0x100F,
    CV5_S_LPROCMIPS = 0x1010,
    CV5_S_GPROCMIPS = 0x1011,
};

// Type leaves.
enum CV5T_Leaf : uint16_t {
    LF_MODIFIER = 0x1001,
    LF_POINTER = 0x1002,
    LF_ARRAY = 0x1003,
    LF_CLASS = 0x1004,
    LF_STRUCTURE = 0x1005,
    LF_UNION = 0x1006,
    LF_ENUM = 0x1007,
    LF_PROCEDURE = 0x1008,
    LF_MFUNCTION = 0x1009,
    LF_ARGLIST = 0x1201,
    LF_FIELDLIST = 0x1203,
    LF_BITFIELD = 0x1205,
    LF_METHODLIST = 0x1206,
    LF_ENUMERATE = 0x0403,
    LF_BCLASS = 0x1400,
    LF_MEMBER = 0x1405,
    LF_STMEMBER = 0x1406,
    LF_METHOD = 0x1407,
    LF_NESTTYPE = 0x1408,
    LF_VFUNCTAB = 0x1409,
    LF_ONEMETHOD = 0x140B,
    LF_NUMERIC = 0x8000,
    LF_CHAR = 0x8000,
    LF_SHORT = 0x8001,
    LF_USHORT = 0x8002,
    LF_LONG = 0x8003,
    LF_ULONG = 0x8004,
    LF_VARSTRING = 0x8010,
    LF_UTF8STRING = 0x801B,
};

// A reader over the bytes [p, end); one that has failed (and holds nothing)
// when the two do not make a range.
inline platform::bytes::ByteReader bytes_between(const Byte* p, const Byte* end) {
    platform::bytes::ByteReader r;
    if (p && end && p <= end)
        r = platform::bytes::ByteReader(p, static_cast<size_t>(end - p));
    else
        r.fail();
    return r;
}
// True when n bytes from p lie before end.
inline bool fits(const Byte* p, const Byte* end, uint64_t n) { return bytes_between(p, end).holds(0, n); }
// The 16-bit value at p (the caller has checked the room), for code that
// walks CodeView bytes by pointer.
inline uint16_t load16(const Byte* p) { return platform::bytes::loadU16(p); }

struct Member_Attribute {
    uint16_t bits = 0;
    Member_Attribute() = default;
    explicit Member_Attribute(uint16_t b) : bits(b) {}
    unsigned access() const { return bits & 3u; }
    unsigned mprop() const { return (bits >> 2) & 7u; }
    bool pseudo() const { return bits & 0x20; }
    bool noinherit() const { return bits & 0x40; }
    bool noconstruct() const { return bits & 0x80; }
    bool compgenx() const { return bits & 0x100; }
};

struct Property_Bit_Field {
    uint16_t bits = 0;
    Property_Bit_Field() = default;
    explicit Property_Bit_Field(uint16_t b) : bits(b) {}
    bool packed() const { return bits & 0x01; }
    bool ctor() const { return bits & 0x02; }
    bool overops() const { return bits & 0x04; }
    bool isnested() const { return bits & 0x08; }
    bool cnested() const { return bits & 0x10; }
    bool opassign() const { return bits & 0x20; }
    bool opcast() const { return bits & 0x40; }
    bool fwdref() const { return bits & 0x80; }
    bool scoped() const { return bits & 0x100; }
};

// The same two reads on a ByteReader: false (the reader failed) when the
// leaf or the name does not fit, or the leaf's code is no numeric leaf.
bool read_numeric_leaf(platform::bytes::ByteReader& r, uint32_t& value);
bool read_lpname(platform::bytes::ByteReader& r, std::string& name);

// A numeric leaf at the cursor: values below 0x8000 stand for themselves,
// LF_USHORT and LF_ULONG carry their value; every other numeric leaf has
// the value 0 but its whole published width is consumed.  False (cursor at
// end) when the leaf does not fit or its code is not a numeric leaf.
bool get_numeric_leaf_unsigned_int(const Byte*& cursor, const Byte* end, uint32_t& value);
// Skips a one-byte length and its characters; false (cursor at end) when they do not fit.
bool skip_lpname(const Byte*& cursor, const Byte* end);
// The one-byte-length name at p, empty when it does not fit before end.
std::string lpname_string(const Byte* p, const Byte* end);
// Skips a pad byte (above 0xF0: byte & 0x0F bytes, at most to end); false for anything else.
bool skip_lf_pad(const Byte*& cursor, const Byte* end);
// True when the part of the name after its last "::" is exactly "__unnamed".
bool is_anonymous(const Byte* lpname, const Byte* end);
bool member_attr_introduces_virtual(Member_Attribute attribute);
uint32_t get_offset_sign(uint32_t value);

// ---- symbol records: built on the record's type field, with the record's end ----

class Scan_Symbol {
public:
    Scan_Symbol(uint16_t debug_version, const Byte* startp, const Byte* end);
    bool fits() const { return _fits; }
    // Where the decoded fields end (after the name); null when they do not fit.
    const Byte* fields_end() const { return _fits ? _fields_end : nullptr; }
    uint16_t _debug_version;
    const Byte* _startp;
    const Byte* _end;
    uint16_t _recType = 0;

protected:
    // A reader over the record's fields (after its type field).
    platform::bytes::ByteReader fields() const;
    // Ends the scan where the reader stands: the record fits when every read
    // succeeded.
    void finish(const platform::bytes::ByteReader& r);
    // finish() for a record that ends in a name: the name, or null when the
    // record does not fit.
    const Byte* finish_named(const platform::bytes::ByteReader& r, const Byte* name);
    bool _fits = false;
    const Byte* _fields_end = nullptr;
};

class Scan_S_SSearch : public Scan_Symbol {
public:
    Scan_S_SSearch(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _symoff = 0;
    uint16_t _segment = 0;
};

class Scan_S_Constant : public Scan_Symbol {
public:
    Scan_S_Constant(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _type = 0;
    uint32_t _value = 0;
    const Byte* _lpname = nullptr;
};

class Scan_S_Udt : public Scan_Symbol {
public:
    Scan_S_Udt(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _type = 0;
    const Byte* _lpname = nullptr;
};

class Scan_S_BPRel32 : public Scan_Symbol {
public:
    Scan_S_BPRel32(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _offset = 0;
    uint32_t _type = 0;
    const Byte* _lpname = nullptr;
};

class Scan_S_Register : public Scan_Symbol {
public:
    Scan_S_Register(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _type = 0;
    uint16_t _register = 0;
    const Byte* _lpname = nullptr;
};

class Scan_S_LData32 : public Scan_Symbol {
public:
    Scan_S_LData32(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _type = 0;
    uint32_t _offset = 0;
    uint16_t _segment = 0;
    const Byte* _lpname = nullptr;
};

class Scan_S_LProc32 : public Scan_Symbol {
public:
    Scan_S_LProc32(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _pParent = 0, _pEnd = 0, _pNext = 0, _proc_length = 0, _debug_start = 0, _debug_end = 0,
             _proctype = 0, _offset = 0;
    uint16_t _segment = 0;
    uint8_t _flags = 0;
    const Byte* _lpname = nullptr;
};

class Scan_S_Block32 : public Scan_Symbol {
public:
    Scan_S_Block32(uint16_t v, const Byte* startp, const Byte* end);
    uint32_t _pParent = 0, _pEnd = 0, _length = 0, _offset = 0;
    uint16_t _segment = 0;
    const Byte* _lpname = nullptr;
};

// ---- type leaves: built on a cursor just after the 2-byte leaf code ----

class Scan_LF {
public:
    Scan_LF(uint16_t debug_version, const Byte* cursor, const Byte* end)
        : _debug_version(debug_version), startp(cursor), _end(end) {}
    bool fits() const { return _fits; }
    uint16_t _debug_version;
    const Byte* startp;
    const Byte* _end;

protected:
    // A reader over the leaf's bytes, from the cursor to the end.
    platform::bytes::ByteReader fields() const { return bytes_between(startp, _end); }
    // The address of the reader's position.
    const Byte* at(const platform::bytes::ByteReader& r) const { return startp + r.position(); }
    // Ends the scan: the leaf fits when every read succeeded, and the cursor
    // moves where the reader stands (to the end when it does not fit).
    void finish(const Byte*& cursor, const platform::bytes::ByteReader& r);
    bool _fits = false;
};

class Scan_LF_Modifier : public Scan_LF {
public:
    Scan_LF_Modifier(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _index = 0;
    uint16_t _attribute = 0;
    const Byte* Data = nullptr;
    bool is_const() const { return _attribute & 1; }
    bool is_volatile() const { return _attribute & 2; }
    bool is_unaligned() const { return _attribute & 4; }
};

class Scan_LF_Pointer : public Scan_LF {
public:
    Scan_LF_Pointer(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _type = 0, _attribute = 0;
    const Byte* _variant = nullptr;  // what follows the attribute (a name for pointer type 8)
    unsigned pointer_type() const { return _attribute & 0x1F; }
};

class Scan_LF_Array : public Scan_LF {
public:
    Scan_LF_Array(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _elemtype = 0, _idxtype = 0, _length = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_Class : public Scan_LF {
public:
    Scan_LF_Class(uint16_t v, const Byte*& cursor, const Byte* end);
    uint16_t _count = 0;
    Property_Bit_Field _property;
    uint32_t _field = 0, _dlist = 0, _vshape = 0, _length = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_Union : public Scan_LF {
public:
    Scan_LF_Union(uint16_t v, const Byte*& cursor, const Byte* end);
    uint16_t _count = 0;
    Property_Bit_Field _property;
    uint32_t _field = 0, _length = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_Enumeration : public Scan_LF {
public:
    Scan_LF_Enumeration(uint16_t v, const Byte*& cursor, const Byte* end);
    uint16_t _count = 0;
    Property_Bit_Field _property;
    uint32_t _type = 0, _flist = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_Procedure : public Scan_LF {
public:
    Scan_LF_Procedure(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _rvtype = 0;
    uint8_t _call = 0, _reserved = 0;
    uint16_t _parms = 0;
    uint32_t _arglist = 0;
};

class Scan_LF_MFunction : public Scan_LF {
public:
    Scan_LF_MFunction(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _rvtype = 0, _class = 0, _this = 0;
    uint8_t _call = 0, _res = 0;
    uint16_t _parms = 0;
    uint32_t _arglist = 0, _thisadjust = 0;
};

class Scan_LF_ArgList : public Scan_LF {
public:
    Scan_LF_ArgList(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _argcount = 0;
    const Byte* _indices = nullptr;
    uint32_t get_index(uint32_t i) const {
        return i < _argcount ? platform::bytes::loadU32(_indices + 4 * static_cast<uint64_t>(i)) : 0;
    }
};

class Scan_LF_BitField : public Scan_LF {
public:
    Scan_LF_BitField(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _type = 0;
    uint8_t _length = 0, _position = 0;
};

// The entries of a method list, each attribute 2, padding 2, type 4 and a
// vtable offset 4 for introducing-virtual methods only.
class Scan_LF_MethodList : public Scan_LF {
public:
    Scan_LF_MethodList(uint16_t v, const Byte* start, const Byte* end);
    // The next method; false at the end or when the entry does not fit.
    bool get_next(Member_Attribute& attribute, uint32_t& type, uint32_t& vtable_offset);

private:
    const Byte* _cursor;
};

class Scan_LF_BClass : public Scan_LF {
public:
    Scan_LF_BClass(uint16_t v, const Byte*& cursor, const Byte* end);
    Member_Attribute _attribute;
    uint32_t _type = 0, _offset = 0;
};

class Scan_LF_Enumerate : public Scan_LF {
public:
    Scan_LF_Enumerate(uint16_t v, const Byte*& cursor, const Byte* end);
    Member_Attribute _attribute;
    uint32_t _value = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_Member : public Scan_LF {
public:
    Scan_LF_Member(uint16_t v, const Byte*& cursor, const Byte* end);
    Member_Attribute _attr;
    uint32_t _type = 0, _offset = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_StaticMember : public Scan_LF {
public:
    Scan_LF_StaticMember(uint16_t v, const Byte*& cursor, const Byte* end);
    Member_Attribute _attr;
    uint32_t _type = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_Method : public Scan_LF {
public:
    Scan_LF_Method(uint16_t v, const Byte*& cursor, const Byte* end);
    uint16_t _count = 0;
    uint32_t _mlist = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_NestedType : public Scan_LF {
public:
    Scan_LF_NestedType(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _index = 0;
    const Byte* _lpname = nullptr;
};

class Scan_LF_VFuncTab : public Scan_LF {
public:
    Scan_LF_VFuncTab(uint16_t v, const Byte*& cursor, const Byte* end);
    uint32_t _type = 0;
};

class Scan_LF_OneMethod : public Scan_LF {
public:
    Scan_LF_OneMethod(uint16_t v, const Byte*& cursor, const Byte* end);
    Member_Attribute _attribute;
    uint32_t _type = 0, _vbaseoff = 0;
    const Byte* _lpname = nullptr;
    bool vbaseoffset_is_present() const { return member_attr_introduces_virtual(_attribute); }
};

// Passes over one field-list subfield of any kind known here (and the pad
// bytes after it); false (cursor at end) for an unknown subfield or one that
// does not fit.
bool skip_subfield(uint16_t debug_version, uint16_t leaf, const Byte*& cursor, const Byte* end);

}  // namespace cv5
