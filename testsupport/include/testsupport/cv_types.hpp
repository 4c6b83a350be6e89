// CodeView type records that kxnb09 itself never writes (modifiers,
// pointers, arrays, classes, unions, enumerations, member functions, bit
// fields, method and field lists), for the tests' debug data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kxnb09/bytes_out.hpp"

namespace testsupport {

using kxnb09::Bytes;

// A numeric leaf: the value itself below 0x8000, else LF_ULONG and 4 bytes.
void putNumeric(Bytes& b, uint32_t value);

// The fields of type leaves (after the leaf code), for CvTypes::add; the
// procedure and argument-list leaves are kxnb09's own.
constexpr uint16_t kLfModifier = 0x1001, kLfPointer = 0x1002, kLfArray = 0x1003, kLfClass = 0x1004,
                   kLfStructure = 0x1005, kLfUnion = 0x1006, kLfEnum = 0x1007, kLfMFunction = 0x1009,
                   kLfFieldList = 0x1203, kLfBitField = 0x1205, kLfMethodList = 0x1206;
Bytes cvModifier(uint32_t type, uint16_t attribute);
// Pointer type in bits 0-4 of the attribute; a name follows for type 8 (based on a segment).
Bytes cvPointer(uint32_t type, uint32_t attribute, const std::optional<std::string>& name = std::nullopt);
Bytes cvArray(uint32_t element, uint32_t index, uint32_t length, const std::string& name);
// LF_CLASS and LF_STRUCTURE.
Bytes cvClass(uint16_t count, uint16_t property, uint32_t field, uint32_t length, const std::string& name);
Bytes cvUnion(uint16_t count, uint16_t property, uint32_t field, uint32_t length, const std::string& name);
Bytes cvEnum(uint16_t count, uint16_t property, uint32_t type, uint32_t fieldList, const std::string& name);
Bytes cvMFunction(uint32_t returnType, uint32_t cls, uint32_t thisType, uint8_t call, uint16_t parameters,
                  uint32_t argList, uint32_t thisAdjust = 0);
Bytes cvBitField(uint32_t type, uint8_t length, uint8_t position);
// Methods of an LF_METHODLIST: attribute, type and (introducing virtual
// methods, property 4 or 6) the vtable offset.
struct CvMethod {
    uint16_t attribute = 3;
    uint32_t type = 0;
    uint32_t vtableOffset = 0;
};
Bytes cvMethodList(const std::vector<CvMethod>& methods);

// Field-list subfields, each followed by pad bytes up to a multiple of 4.
class CvFieldList {
public:
    CvFieldList& baseClass(uint16_t attribute, uint32_t type, uint32_t offset);
    CvFieldList& member(uint16_t attribute, uint32_t type, uint32_t offset, const std::string& name);
    CvFieldList& staticMember(uint16_t attribute, uint32_t type, const std::string& name);
    CvFieldList& method(uint16_t count, uint32_t methodList, const std::string& name);
    CvFieldList& oneMethod(uint16_t attribute, uint32_t type, const std::string& name, uint32_t vtableOffset = 0);
    CvFieldList& nestedType(uint32_t type, const std::string& name);
    CvFieldList& vfuncTab(uint32_t type);
    CvFieldList& enumerate(uint16_t attribute, uint32_t value, const std::string& name);
    const Bytes& bytes() const { return _b; }

private:
    void pad();
    Bytes _b;
};

}  // namespace testsupport
