/*
 * Builds the bodies of type records and field lists byte by byte through the put helpers. Each cv*
 * function returns one record's fields as a fresh byte vector, with no length or leaf number
 * written in front. CvFieldList instead appends each member record to one shared buffer and pads
 * after every member, so members sit on four-byte boundaries counted from the buffer's start.
 * Numeric fields go through putNumeric. Method entries carry a vtable offset only when their
 * attribute asks for one.
 */
#include "testsupport/cv_types.hpp"

#include "kxnb09/cv_writer.hpp"

namespace testsupport {

using kxnb09::put16;
using kxnb09::put32;
using kxnb09::put8;
using kxnb09::putLpName;

// Values below 0x8000 take two bytes on their own; larger ones are the prefix 0x8004 followed by
// four bytes. So 0x7FFF writes 2 bytes and 0x8000 writes 6. Every length, offset and enumerator
// value here passes through it.
void putNumeric(Bytes& b, uint32_t value) {
    if (value < 0x8000) {
        put16(b, static_cast<uint16_t>(value));
    } else {
        put16(b, 0x8004);
        put32(b, value);
    }
}

namespace {

// Whether a method's attribute (property 4 or 6: introducing virtual) asks for its vtable offset.
bool hasVtableOffset(uint16_t attribute) {
    // The property sits in bits 2 to 4. Attribute 0x10 gives 4 and 0x18 gives 6, both true, while
    // 0x0C gives 3, which is false.
    const unsigned property = (attribute >> 2) & 7u;
    return property == 4 || property == 6;
}

}  // namespace

Bytes cvModifier(uint32_t type, uint16_t attribute) {
    Bytes b;
    put32(b, type);
    put16(b, attribute);
    return b;
}

Bytes cvPointer(uint32_t type, uint32_t attribute, const std::optional<std::string>& name) {
    Bytes b;
    put32(b, type);
    put32(b, attribute);
    if (name) putLpName(b, *name);
    return b;
}

Bytes cvArray(uint32_t element, uint32_t index, uint32_t length, const std::string& name) {
    Bytes b;
    put32(b, element);
    put32(b, index);
    // The array length is numeric, so its field grows from two to six bytes at 0x8000, and the
    // name after it moves with it.
    putNumeric(b, length);
    putLpName(b, name);
    return b;
}

Bytes cvClass(uint16_t count, uint16_t property, uint32_t field, uint32_t length, const std::string& name) {
    Bytes b;
    put16(b, count);
    put16(b, property);
    put32(b, field);
    put32(b, 0);  // derivation list
    put32(b, 0);  // vtable shape
    putNumeric(b, length);
    putLpName(b, name);
    return b;
}

Bytes cvUnion(uint16_t count, uint16_t property, uint32_t field, uint32_t length, const std::string& name) {
    Bytes b;
    put16(b, count);
    put16(b, property);
    put32(b, field);
    putNumeric(b, length);
    putLpName(b, name);
    return b;
}

Bytes cvEnum(uint16_t count, uint16_t property, uint32_t type, uint32_t fieldList, const std::string& name) {
    Bytes b;
    put16(b, count);
    put16(b, property);
    put32(b, type);
    put32(b, fieldList);
    putLpName(b, name);
    return b;
}

Bytes cvMFunction(uint32_t returnType, uint32_t cls, uint32_t thisType, uint8_t call, uint16_t parameters,
                  uint32_t argList, uint32_t thisAdjust) {
    Bytes b;
    put32(b, returnType);
    put32(b, cls);
    put32(b, thisType);
    put8(b, call);
    // A zero byte follows the call byte, so parameters starts at byte 14 of the record.
    put8(b, 0);
    put16(b, parameters);
    put32(b, argList);
    put32(b, thisAdjust);
    return b;
}

Bytes cvBitField(uint32_t type, uint8_t length, uint8_t position) {
    Bytes b;
    put32(b, type);
    put8(b, length);
    put8(b, position);
    return b;
}

Bytes cvMethodList(const std::vector<CvMethod>& methods) {
    Bytes b;
    for (const CvMethod& m : methods) {
        put16(b, m.attribute);
        // Two zero bytes sit between attribute and type. The vtable offset follows the type only
        // for the properties hasVtableOffset accepts, so each entry is 8 or 12 bytes.
        put16(b, 0);
        put32(b, m.type);
        if (hasVtableOffset(m.attribute)) put32(b, m.vtableOffset);
    }
    return b;
}

// LF_PAD bytes (0xF0 and the distance to the boundary) up to a multiple of 4.
void CvFieldList::pad() {
    while (_b.size() % 4) put8(_b, static_cast<uint8_t>(0xF0 | (4 - _b.size() % 4)));
}

CvFieldList& CvFieldList::baseClass(uint16_t attribute, uint32_t type, uint32_t offset) {
    put16(_b, 0x1400);
    put16(_b, attribute);
    put32(_b, type);
    putNumeric(_b, offset);
    // pad measures from the start of the whole field list. A first base class with offset 5 ends
    // at 10 bytes (2+2+4+2), so pad bytes F2 and F1 follow to reach 12.
    pad();
    return *this;
}

CvFieldList& CvFieldList::member(uint16_t attribute, uint32_t type, uint32_t offset, const std::string& name) {
    put16(_b, 0x1405);
    put16(_b, attribute);
    put32(_b, type);
    putNumeric(_b, offset);
    putLpName(_b, name);
    pad();
    return *this;
}

CvFieldList& CvFieldList::staticMember(uint16_t attribute, uint32_t type, const std::string& name) {
    put16(_b, 0x1406);
    put16(_b, attribute);
    put32(_b, type);
    putLpName(_b, name);
    pad();
    return *this;
}

CvFieldList& CvFieldList::method(uint16_t count, uint32_t methodList, const std::string& name) {
    put16(_b, 0x1407);
    put16(_b, count);
    put32(_b, methodList);
    putLpName(_b, name);
    pad();
    return *this;
}

CvFieldList& CvFieldList::oneMethod(uint16_t attribute, uint32_t type, const std::string& name, uint32_t vtableOffset) {
    put16(_b, 0x140B);
    put16(_b, attribute);
    put32(_b, type);
    // Unlike the method-list entry, the optional vtable offset comes before the name here.
    if (hasVtableOffset(attribute)) put32(_b, vtableOffset);
    putLpName(_b, name);
    pad();
    return *this;
}

CvFieldList& CvFieldList::nestedType(uint32_t type, const std::string& name) {
    put16(_b, 0x1408);
    put16(_b, 0);
    put32(_b, type);
    putLpName(_b, name);
    pad();
    return *this;
}

CvFieldList& CvFieldList::vfuncTab(uint32_t type) {
    put16(_b, 0x1409);
    put16(_b, 0);
    put32(_b, type);
    pad();
    return *this;
}

CvFieldList& CvFieldList::enumerate(uint16_t attribute, uint32_t value, const std::string& name) {
    put16(_b, 0x0403);
    put16(_b, attribute);
    // The enumerator value is numeric, so values from 0x8000 up take the six-byte form.
    putNumeric(_b, value);
    putLpName(_b, name);
    pad();
    return *this;
}

}  // namespace testsupport
