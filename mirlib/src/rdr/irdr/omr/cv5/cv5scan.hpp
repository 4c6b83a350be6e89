// The reads CodeView records are made of (32-bit type indices,
// little-endian), all on a ByteReader over the record: numeric leaves,
// names with a one-byte length, the pad bytes of field lists; and field
// lists, the one description of a record's layout that the readers decode
// symbol records and field-list subfields by.  A read that does not fit
// fails the reader (its failure flag is sticky), so a record is decoded in
// order and judged once at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/bytes.hpp"

namespace cv5 {

using Byte = unsigned char;
using platform::bytes::ByteReader;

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

// A numeric leaf at the cursor: values below 0x8000 stand for themselves,
// LF_USHORT and LF_ULONG carry their value; every other numeric leaf has
// the value 0 but its whole published width is consumed.  False (the reader
// failed) when the leaf does not fit or its code is no numeric leaf.
bool read_numeric_leaf(ByteReader& r, uint32_t& value);
// A one-byte length and its characters; false (the reader failed) when they do not fit.
bool read_lpname(ByteReader& r, std::string& name);
// Passes over a pad byte at the cursor (above 0xF0: byte & 0x0F bytes, at
// most to the end, the reader never failing); false for anything else.
bool skip_lf_pad(ByteReader& r);
// True when the part of the name after its last "::" is exactly "__unnamed".
bool is_anonymous(const std::string& name);
bool member_attr_introduces_virtual(Member_Attribute attribute);
uint32_t get_offset_sign(uint32_t value);

// ---- field lists ----
//
// A record's layout, described once: its fields in order, each a pointer to
// the member that receives it, read in the member's width (an integer its
// size, a Member_Attribute or Property_Bit_Field 2 bytes, a std::string a
// name with a one-byte length), or one of
//   numeric(&R::m)         a numeric leaf into m;
//   skip(n)                n bytes that nothing keeps (padding, fields no
//                          reader uses);
//   virtual_offset(&R::m)  a 4-byte vtable offset into m, there only when
//                          the record's `attribute` introduces a virtual
//                          method.
// Field_List<fields...>::read(r, record) reads them in order and answers
// whether every read fitted.

template <class Member>
struct Numeric_Field {
    Member member;
};
template <class Member>
struct Virtual_Offset_Field {
    Member member;
};
struct Skipped_Field {
    size_t bytes;
};

template <class R, class T>
constexpr Numeric_Field<T R::*> numeric(T R::*member) {
    return {member};
}
template <class R, class T>
constexpr Virtual_Offset_Field<T R::*> virtual_offset(T R::*member) {
    return {member};
}
constexpr Skipped_Field skip(size_t bytes) { return {bytes}; }

namespace fields {

template <class R, class T>
void read(ByteReader& r, R& record, T R::*member) {
    T& field = record.*member;
    if constexpr (std::is_same_v<T, std::string>) {
        read_lpname(r, field);
    } else if constexpr (std::is_integral_v<T>) {
        uint64_t value;
        r.readUN(value, sizeof(T));
        field = static_cast<T>(value);
    } else {
        field = T(r.u16());  // a 16-bit bit field
    }
}
template <class R, class M>
void read(ByteReader& r, R& record, Numeric_Field<M> f) {
    read_numeric_leaf(r, record.*f.member);
}
template <class R, class M>
void read(ByteReader& r, R& record, Virtual_Offset_Field<M> f) {
    if (member_attr_introduces_virtual(record.attribute)) record.*f.member = r.u32();
}
template <class R>
void read(ByteReader& r, R&, Skipped_Field f) {
    r.skip(f.bytes);
}

}  // namespace fields

template <auto... Fields>
struct Field_List {
    template <class R>
    static bool read(ByteReader& r, R& record) {
        (fields::read(r, record, Fields), ...);
        return r.ok();
    }
};

}  // namespace cv5
