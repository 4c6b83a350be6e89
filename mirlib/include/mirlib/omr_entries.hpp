// The normalised symbol and type entries that both object-module readers
// produce: one vocabulary of flat entries, so that clients walk symbols and
// types without knowing the debug format.  A symbol entry lives in an
// OMR_Symbol node of the symbol tree; a type entry lives in an
// OMR_Debug_Type held by a Debug_Type_Table keyed by type index.
//
// Entries never leave memory: they are plain structures with their fields in
// the order below, naturally aligned (nothing depends on their byte size),
// zero-filled when created.  Every entry starts with its header, whose first
// field is the node code; a builder sets NodeType before any other field (a
// zero-filled entry reads as node 0, which is both SN_BLOCK and TN_AREA).
#pragma once

#include <cstdint>

#include "mirlib/rdr_debug_section.hpp"

class RDR_Object_Module_Reader;

typedef uint8_t UBYTE1;
typedef uint16_t UBYTE2;
typedef uint32_t UBYTE4;
typedef int8_t BYTE1;
typedef int32_t BYTE4;
typedef uint32_t TINDEX;
typedef uint16_t NAMESPACE_INDEX;
// 1 when the companion value is non-negative or unsigned, 0 when it holds a
// negative two's-complement value.
typedef uint32_t SIGN_TYPE;
typedef uint32_t WHICH_TYPE;
typedef uint32_t PROTECTION_TYPE;
typedef uint32_t LIST_TYPE;
typedef uint32_t MEMBER_FCN_TYPE;
// Text owned by the reader (its name buffers) or the static empty string.
typedef const char EVLSTRING;

// The empty text that entries point at when a name is missing.
extern EVLSTRING* const OMR_EMPTY_STRING;

enum OMR_Protection : PROTECTION_TYPE { OMR_PRIVATE = 0, OMR_PROTECTED = 1, OMR_PUBLIC = 2 };

// A type index and the table that resolves it (null for a primitive type,
// which has no type entry).
typedef struct _TYPE_INDEX {
    RDR_Debug_Type_Table* Table;
    TINDEX Index;
} TYPE_INDEX;

typedef struct _SYMBOL_ENTRY {
    UBYTE4 NodeType;
    EVLSTRING* Name;  // the plain or base name
} SYMBOL_ENTRY;

typedef struct _TYPE_ENTRY {
    UBYTE4 NodeType;
} TYPE_ENTRY;

// Node codes of the symbol entries (13 to 16 and 18 to 22 are not produced).
enum SN_Node_Type : UBYTE4 {
    SN_NODE_BLOCK = 0,
    SN_NODE_PROCEDURE = 1,
    SN_NODE_AUTO = 2,
    SN_NODE_STATIC = 3,
    SN_NODE_PUBLIC = 4,
    SN_NODE_LABEL = 5,
    SN_NODE_REGISTER = 6,
    SN_NODE_CONSTANT = 7,
    SN_NODE_SECONDARY_PROCEDURE = 8,
    SN_NODE_TYPEDEF = 9,
    SN_NODE_MEMBER = 10,
    SN_NODE_BASED = 11,
    SN_NODE_TAG = 12,
    SN_NODE_MEMBER_FUNCTION = 17,
    SN_NODE_THREAD_STATIC = 23,
    SN_NODE_ARRAY = 24,
    SN_NODE_NAMESPACE = 25,
    SN_NODE_USING_DIRECTIVE = 26,
    SN_NODE_USING_DECLARATION = 27,
    SN_NODE_NAMESPACE_ALIAS = 28,
    SN_NODE_NAMESPACE_PROC = 29
};

typedef struct _SN_BLOCK {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    UBYTE4 Length;
} SN_BLOCK;

// Node 1 (procedure) or 8 (the secondary procedure kind).
typedef struct _SN_PROCEDURE {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    TYPE_INDEX TypeIndex;
    UBYTE4 Length;  // code size in bytes
    UBYTE2 PrologLen;
    UBYTE4 BodyLen;
    UBYTE1 Flag;
    UBYTE1 NearFar;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_PROCEDURE;

typedef struct _SN_AUTO {
    SYMBOL_ENTRY SymbolHdr;
    BYTE4 FrameOffset;
    TYPE_INDEX TypeIndex;
} SN_AUTO;

typedef struct _SN_STATIC {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    TYPE_INDEX TypeIndex;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_STATIC;

typedef struct _SN_PUBLIC {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    TYPE_INDEX TypeIndex;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_PUBLIC;

typedef struct _SN_LABEL {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    UBYTE1 NearFar;
} SN_LABEL;

typedef struct _SN_REGISTER {
    SYMBOL_ENTRY SymbolHdr;
    TYPE_INDEX TypeIndex;
    EVLSTRING* RegisterName;
} SN_REGISTER;

typedef struct _SN_CONSTANT {
    SYMBOL_ENTRY SymbolHdr;
    TYPE_INDEX TypeIndex;
    EVLSTRING* Value;  // the value as text or bytes
} SN_CONSTANT;

typedef struct _SN_TYPEDEF {
    SYMBOL_ENTRY SymbolHdr;
    TYPE_INDEX TypeIndex;
} SN_TYPEDEF;

typedef struct _SN_MEMBER {
    SYMBOL_ENTRY SymbolHdr;
    SYMBOL_ENTRY* ParentSymbol;
} SN_MEMBER;

typedef struct _SN_BASED {
    SYMBOL_ENTRY SymbolHdr;
    TYPE_INDEX TypeIndex;
    SYMBOL_ENTRY* BasingExpr;
    TYPE_INDEX BasingExprType;
    UBYTE4 Offset;
} SN_BASED;

typedef struct _SN_TAG {
    SYMBOL_ENTRY SymbolHdr;
    TYPE_INDEX TypeIndex;
} SN_TAG;

typedef struct _SN_MEMBER_FUNCTION {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    TYPE_INDEX ClassTypeIndex;
    TYPE_INDEX TypeIndex;
    UBYTE4 Length;
    UBYTE2 PrologLen;
    UBYTE4 BodyLen;
    UBYTE1 Flag;
    UBYTE1 NearFar;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_MEMBER_FUNCTION;

typedef struct _SN_THREAD_STATIC {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 Offset;
    TYPE_INDEX TypeIndex;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_THREAD_STATIC;

typedef struct _SN_ARRAY {
    SYMBOL_ENTRY SymbolHdr;
    TYPE_INDEX TypeIndex;
    SYMBOL_ENTRY* BoundsSymbol;
} SN_ARRAY;

typedef struct _SN_NAMESPACE {
    SYMBOL_ENTRY SymbolHdr;
    NAMESPACE_INDEX Index;
    UBYTE1 IsUnnamed;
    UBYTE4 SectionID;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_NAMESPACE;

typedef struct _SN_USING_DIRECTIVE {
    SYMBOL_ENTRY SymbolHdr;
    NAMESPACE_INDEX Namespace;
} SN_USING_DIRECTIVE;

typedef struct _SN_USING_DECLARATION {
    SYMBOL_ENTRY SymbolHdr;
    NAMESPACE_INDEX Namespace;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_USING_DECLARATION;

typedef struct _SN_NAMESPACE_ALIAS {
    SYMBOL_ENTRY SymbolHdr;
    NAMESPACE_INDEX Index;
    NAMESPACE_INDEX Namespace;
    EVLSTRING* Name;  // the alias's target name
} SN_NAMESPACE_ALIAS;

typedef struct _SN_NAMESPACE_PROC {
    SYMBOL_ENTRY SymbolHdr;
    UBYTE4 SectionID;
    UBYTE4 SectionOffset;
    TYPE_INDEX TypeIndex;
    UBYTE4 Length;
    UBYTE2 PrologLen;
    UBYTE4 BodyLen;
    UBYTE1 Flag;
    UBYTE1 NearFar;
    NAMESPACE_INDEX Namespace;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} SN_NAMESPACE_PROC;

// Node codes of the type entries (3, 17, 20, 23, 32, 34 and 36 are not produced).
enum TN_Node_Type : UBYTE4 {
    TN_NODE_AREA = 0,
    TN_NODE_ARRAY = 1,
    TN_NODE_BASECLASS = 2,
    TN_NODE_BITSTRING = 4,
    TN_NODE_CHARSTRING = 5,
    TN_NODE_CLASS = 6,
    TN_NODE_CLASSDEF = 7,
    TN_NODE_CLASSMEMBER = 8,
    TN_NODE_CODELABEL = 9,
    TN_NODE_PROCEDURE = 10,  // and 15, 26: the other procedure-type records
    TN_NODE_ENUM = 11,
    TN_NODE_FILE = 12,
    TN_NODE_ENTRY = 13,
    TN_NODE_FRIEND = 14,
    TN_NODE_PROCEDURE_2 = 15,
    TN_NODE_GRAPHIC = 16,
    TN_NODE_LIST = 18,
    TN_NODE_LOGICAL = 19,
    TN_NODE_MEMBERFUNCTION = 21,
    TN_NODE_MEMBERPOINTER = 22,
    TN_NODE_PICTURE = 24,
    TN_NODE_POINTER = 25,
    TN_NODE_PROCEDURE_3 = 26,
    TN_NODE_REFERENCE = 27,
    TN_NODE_SCALAR = 28,
    TN_NODE_SET = 29,
    TN_NODE_STACK = 30,
    TN_NODE_STRUCTURE = 31,
    TN_NODE_SUBRANGE = 33,
    TN_NODE_USERDEF = 35,
    TN_NODE_USING_DECLARATION = 37
};

typedef struct _TN_AREA {
    TYPE_ENTRY TypeHdr;
    UBYTE4 SizeOfArea;
    SIGN_TYPE SizeSign;
    WHICH_TYPE AreaType;  // 0 sized, 2 size unspecified
} TN_AREA;

typedef struct _TN_ARRAY {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    UBYTE4 SizeOfArray;
    UBYTE4 NumOfZORElements;
    TYPE_INDEX BoundIndex;
    TYPE_INDEX TypeIndex;  // element type
    EVLSTRING* Name;
} TN_ARRAY;

typedef struct _TN_BASECLASS {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;  // bit 0 virtual base, bit 1 a base of the object-model kind
    PROTECTION_TYPE Protection;
    TYPE_INDEX TypeIndex;
    UBYTE4 Offset;
    SIGN_TYPE OffsetSign;
} TN_BASECLASS;

typedef struct _TN_BITSTRING {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    UBYTE1 Offset;
    UBYTE4 SizeOfBitstring;
    SIGN_TYPE SizeSign;
} TN_BITSTRING;

typedef struct _TN_CHARSTRING {
    TYPE_ENTRY TypeHdr;
    UBYTE4 SizeOfCharstring;
    SIGN_TYPE SizeSign;
    WHICH_TYPE CharstringType;  // 0 to 4
} TN_CHARSTRING;

typedef struct _TN_CLASS {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;  // bit 0 from the record; bits 1 and 2 mark an object-model class
    UBYTE4 SizeOfClass;
    UBYTE4 SizeOfZORClass;
    UBYTE2 NumItems;
    TYPE_INDEX ItemListIndex;
    EVLSTRING* Name;
    EVLSTRING* DemangledName;
    EVLSTRING* XOMClassName;
    UBYTE2 XOM_Major;
    UBYTE2 XOM_Minor;
} TN_CLASS;

// A nested type.
typedef struct _TN_CLASSDEF {
    TYPE_ENTRY TypeHdr;
    PROTECTION_TYPE Protection;
    TYPE_INDEX TypeIndex;
    TYPE_INDEX DefClassIndex;
    EVLSTRING* pQualifiedName;  // built on demand
} TN_CLASSDEF;

typedef struct _TN_CLASSMEMBER {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    PROTECTION_TYPE Protection;
    TYPE_INDEX TypeIndex;
    UBYTE4 Offset;
    SIGN_TYPE OffsetSign;
    EVLSTRING* SSName;
    EVLSTRING* Name;
} TN_CLASSMEMBER;

// Node 9 (code label) or 13 (entry).
typedef struct _TN_CODELABEL {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
} TN_CODELABEL;

// Node 10 or 15 (the two HLL procedure-type records) or 26 (the third).
typedef struct _TN_PROCEDURE {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    UBYTE2 ParmCount;
    UBYTE2 MaxParmCount;
    TYPE_INDEX TypeIndex;      // return type
    TYPE_INDEX TypeListIndex;  // argument list
} TN_PROCEDURE;

typedef struct _TN_ENUM {
    TYPE_ENTRY TypeHdr;
    TYPE_INDEX TypeIndex;  // underlying type
    EVLSTRING* Name;
    TYPE_INDEX NameAtIndex;  // name list
    UBYTE4 StartIndex;
    SIGN_TYPE StartNdxSign;
    UBYTE4 EndIndex;
    SIGN_TYPE EndNdxSign;
} TN_ENUM;

typedef struct _TN_FILE {
    TYPE_ENTRY TypeHdr;
} TN_FILE;

typedef struct _TN_FRIEND {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    TYPE_INDEX TypeIndex;
    EVLSTRING* Name;
    EVLSTRING* DemangledName;
    EVLSTRING* MangledName;
} TN_FRIEND;

typedef struct _TN_GRAPHIC {
    TYPE_ENTRY TypeHdr;
    UBYTE4 SizeOfGraphic;
    SIGN_TYPE SizeSign;
    WHICH_TYPE GraphicType;
} TN_GRAPHIC;

// List kinds of a TN_LIST and its items, linked through their last field
// (null ends the list).  Items come from the reader's name buffers and live
// as long as the reader.
enum TN_List_Type : LIST_TYPE {
    TN_LIST_NAMES = 1,      // _TN_NAMELIST
    TN_LIST_INDICES = 2,    // _TN_INDEXLIST
    TN_LIST_TYPES = 3,      // _TN_TYPELIST
    TN_LIST_PARAMETERS = 4  // _TN_PARMLIST
};

typedef struct _TN_NAMELIST {
    EVLSTRING* Name;
    UBYTE4 Offset;
    SIGN_TYPE OffsetSign;
    struct _TN_NAMELIST* Next;
} TN_NAMELIST;

typedef struct _TN_INDEXLIST {
    EVLSTRING* Name;
    UBYTE4 ElementIndex;
    SIGN_TYPE ElementNdxSign;
    struct _TN_INDEXLIST* Next;
} TN_INDEXLIST;

typedef struct _TN_TYPELIST {
    TYPE_INDEX TypeIndex;
    struct _TN_TYPELIST* Next;
} TN_TYPELIST;

typedef struct _TN_PARMLIST {
    UBYTE4 Flags;
    TYPE_INDEX TypeIndex;
    struct _TN_PARMLIST* Next;
} TN_PARMLIST;

typedef struct _TN_LIST {
    TYPE_ENTRY TypeHdr;
    LIST_TYPE ListType;
    void* Next;  // the first item, of the kind ListType names
} TN_LIST;

typedef struct _TN_LOGICAL {
    TYPE_ENTRY TypeHdr;
    WHICH_TYPE LogicalType;  // 6, 7 or 8
} TN_LOGICAL;

typedef struct _TN_MEMBERFUNCTION {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    PROTECTION_TYPE Protection;
    MEMBER_FCN_TYPE FunctionType;
    TYPE_INDEX TypeIndex;
    UBYTE4 VirtualNum;
    EVLSTRING* MangledName;
    EVLSTRING* DemangledName;
    EVLSTRING* Name;
    TINDEX ClassIndex;
} TN_MEMBERFUNCTION;

typedef struct _TN_MEMBERPOINTER {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    TYPE_INDEX ChildTypeIndex;
    TYPE_INDEX ClassTypeIndex;
    TYPE_INDEX RepTypeIndex;
} TN_MEMBERPOINTER;

typedef struct _TN_PICTURE {
    TYPE_ENTRY TypeHdr;
    UBYTE4 PictureStrLen;
    EVLSTRING* PictureString;  // bytes, not NUL-terminated
} TN_PICTURE;

typedef struct _TN_POINTER {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    TYPE_INDEX TypeIndex;  // pointee
    EVLSTRING* Name;
    TYPE_INDEX PTypeIndex;
} TN_POINTER;

typedef struct _TN_REFERENCE {
    TYPE_ENTRY TypeHdr;
    TYPE_INDEX TypeIndex;
} TN_REFERENCE;

typedef struct _TN_SCALAR {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    TYPE_INDEX TypeIndex;
    UBYTE1 Precision;
    BYTE1 ScaleFactor;
} TN_SCALAR;

typedef struct _TN_SET {
    TYPE_ENTRY TypeHdr;
    TYPE_INDEX TypeIndex;
    EVLSTRING* Name;
} TN_SET;

typedef struct _TN_STACK {
    TYPE_ENTRY TypeHdr;
    UBYTE4 SizeOfStack;
    EVLSTRING* Name;
} TN_STACK;

// A structure or union.
typedef struct _TN_STRUCTURE {
    TYPE_ENTRY TypeHdr;
    UBYTE4 Flags;
    TYPE_INDEX TypeIndex;
    UBYTE2 NumFields;
    UBYTE4 SizeOfStructure;
    TYPE_INDEX TypeListIndex;
    TYPE_INDEX NameListIndex;
    EVLSTRING* Name;
} TN_STRUCTURE;

typedef struct _TN_SUBRANGE {
    TYPE_ENTRY TypeHdr;
    TYPE_INDEX TypeIndex;
    UBYTE4 StartValue;
    SIGN_TYPE StartValSign;
    UBYTE4 EndValue;
    SIGN_TYPE EndValSign;
    EVLSTRING* Name;
} TN_SUBRANGE;

// A typedef or a modifier.
typedef struct _TN_USERDEF {
    TYPE_ENTRY TypeHdr;
    TYPE_INDEX TypeIndex;
    EVLSTRING* Name;
} TN_USERDEF;

typedef struct _TN_USING_DECLARATION {
    TYPE_ENTRY TypeHdr;
    PROTECTION_TYPE Protection;
    TYPE_INDEX BaseClass;
    EVLSTRING* Name;
} TN_USING_DECLARATION;

// A type object holding one type entry (an owned zero-filled buffer).
class OMR_Debug_Type : public RDR_Debug_Type {
public:
    // entry_size bytes; the buffer is null when they cannot be allocated
    // (the builder then deletes the type and reports failure).
    explicit OMR_Debug_Type(unsigned int entry_size);
    OMR_Debug_Type(const OMR_Debug_Type&) = delete;
    OMR_Debug_Type& operator=(const OMR_Debug_Type&) = delete;
    const void* type_entry() const override { return _type_entry; }
    ~OMR_Debug_Type() override;
    // The entry for the builder to fill.
    void* type_entry() { return _type_entry; }

private:
    unsigned char* _type_entry;
};

// The type table of one unit: its types are built by the object-module
// reader bound to it (whose type_entry adds them to this table).
class Debug_Type_Table : public RDR_Debug_Type_Table {
public:
    explicit Debug_Type_Table(RDR_Object_Module_Reader& omr) : _omr(omr) {}
    const RDR_Debug_Type* lookup_type(unsigned long index) const override;
    bool build_type(unsigned long index) const override;

private:
    RDR_Object_Module_Reader& _omr;
};
