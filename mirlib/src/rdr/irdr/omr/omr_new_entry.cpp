/*
 * Maps each symbol or type node kind to the byte size of its entry structure, and creates symbols
 * and types whose entry buffer has that size with NodeType already set. A kind without a listed
 * size reports 0, and the constructors then return null without allocating. The static assertions
 * tie together kinds whose entries are filled through one shared structure. register_name turns a
 * register number into its name.
 */
#include "rdr/irdr/omr/omr_new_entry.hpp"

// Record kinds that share a layout fill their entries through one structure.
static_assert(sizeof(SN_PUBLIC) == sizeof(SN_STATIC));
static_assert(sizeof(SN_TYPEDEF) == sizeof(SN_TAG));
// sized_kind fills character-string and graphic entries through TN_AREA, so the three must stay
// the same size.
static_assert(sizeof(TN_CHARSTRING) == sizeof(TN_AREA) && sizeof(TN_GRAPHIC) == sizeof(TN_AREA));
static_assert(sizeof(TN_USERDEF) == sizeof(TN_SET));

namespace omr {

size_t symbol_entry_size(uint32_t node) {
    // Procedure and secondary procedure share one entry layout. Any kind not listed gives 0.
    switch (node) {
        case SN_NODE_BLOCK: return sizeof(SN_BLOCK);
        case SN_NODE_PROCEDURE:
        case SN_NODE_SECONDARY_PROCEDURE: return sizeof(SN_PROCEDURE);
        case SN_NODE_AUTO: return sizeof(SN_AUTO);
        case SN_NODE_STATIC: return sizeof(SN_STATIC);
        case SN_NODE_PUBLIC: return sizeof(SN_PUBLIC);
        case SN_NODE_LABEL: return sizeof(SN_LABEL);
        case SN_NODE_REGISTER: return sizeof(SN_REGISTER);
        case SN_NODE_CONSTANT: return sizeof(SN_CONSTANT);
        case SN_NODE_TYPEDEF: return sizeof(SN_TYPEDEF);
        case SN_NODE_MEMBER: return sizeof(SN_MEMBER);
        case SN_NODE_BASED: return sizeof(SN_BASED);
        case SN_NODE_TAG: return sizeof(SN_TAG);
        case SN_NODE_MEMBER_FUNCTION: return sizeof(SN_MEMBER_FUNCTION);
        case SN_NODE_THREAD_STATIC: return sizeof(SN_THREAD_STATIC);
        case SN_NODE_ARRAY: return sizeof(SN_ARRAY);
        case SN_NODE_NAMESPACE: return sizeof(SN_NAMESPACE);
        case SN_NODE_USING_DIRECTIVE: return sizeof(SN_USING_DIRECTIVE);
        case SN_NODE_USING_DECLARATION: return sizeof(SN_USING_DECLARATION);
        case SN_NODE_NAMESPACE_ALIAS: return sizeof(SN_NAMESPACE_ALIAS);
        case SN_NODE_NAMESPACE_PROC: return sizeof(SN_NAMESPACE_PROC);
        default: return 0;
    }
}

size_t type_entry_size(uint32_t node) {
    // The code-label and entry kinds share TN_CODELABEL, and the three procedure kinds share
    // TN_PROCEDURE. Any kind not listed gives 0, which new_type and build_type treat as no type.
    switch (node) {
        case TN_NODE_AREA: return sizeof(TN_AREA);
        case TN_NODE_ARRAY: return sizeof(TN_ARRAY);
        case TN_NODE_BASECLASS: return sizeof(TN_BASECLASS);
        case TN_NODE_BITSTRING: return sizeof(TN_BITSTRING);
        case TN_NODE_CHARSTRING: return sizeof(TN_CHARSTRING);
        case TN_NODE_CLASS: return sizeof(TN_CLASS);
        case TN_NODE_CLASSDEF: return sizeof(TN_CLASSDEF);
        case TN_NODE_CLASSMEMBER: return sizeof(TN_CLASSMEMBER);
        case TN_NODE_CODELABEL:
        case TN_NODE_ENTRY: return sizeof(TN_CODELABEL);
        case TN_NODE_PROCEDURE:
        case TN_NODE_PROCEDURE_2:
        case TN_NODE_PROCEDURE_3: return sizeof(TN_PROCEDURE);
        case TN_NODE_ENUM: return sizeof(TN_ENUM);
        case TN_NODE_FILE: return sizeof(TN_FILE);
        case TN_NODE_FRIEND: return sizeof(TN_FRIEND);
        case TN_NODE_GRAPHIC: return sizeof(TN_GRAPHIC);
        case TN_NODE_LIST: return sizeof(TN_LIST);
        case TN_NODE_LOGICAL: return sizeof(TN_LOGICAL);
        case TN_NODE_MEMBERFUNCTION: return sizeof(TN_MEMBERFUNCTION);
        case TN_NODE_MEMBERPOINTER: return sizeof(TN_MEMBERPOINTER);
        case TN_NODE_PICTURE: return sizeof(TN_PICTURE);
        case TN_NODE_POINTER: return sizeof(TN_POINTER);
        case TN_NODE_REFERENCE: return sizeof(TN_REFERENCE);
        case TN_NODE_SCALAR: return sizeof(TN_SCALAR);
        case TN_NODE_SET: return sizeof(TN_SET);
        case TN_NODE_STACK: return sizeof(TN_STACK);
        case TN_NODE_STRUCTURE: return sizeof(TN_STRUCTURE);
        case TN_NODE_SUBRANGE: return sizeof(TN_SUBRANGE);
        case TN_NODE_USERDEF: return sizeof(TN_USERDEF);
        case TN_NODE_USING_DECLARATION: return sizeof(TN_USING_DECLARATION);
        default: return 0;
    }
}

OMR_Symbol* new_symbol(uint32_t node, RDR_Object_Module_Reader* reader, unsigned int location) {
    const size_t size = symbol_entry_size(node);
    if (size == 0) return nullptr;
    auto* symbol = new OMR_Symbol(static_cast<unsigned>(size), reader, location);
    // A symbol without an entry buffer is deleted here, so callers see only null or a usable
    // symbol.
    if (!symbol->symbol_entry()) {
        delete symbol;
        return nullptr;
    }
    // Stamped here, so builders only fill the fields that follow the node kind.
    static_cast<SYMBOL_ENTRY*>(symbol->symbol_entry())->NodeType = node;
    return symbol;
}

OMR_Debug_Type* new_type(uint32_t node) {
    const size_t size = type_entry_size(node);
    if (size == 0) return nullptr;
    auto* type = new OMR_Debug_Type(static_cast<unsigned>(size));
    // A type without an entry buffer is deleted, and build_type then reports null.
    if (!type->type_entry()) {
        delete type;
        return nullptr;
    }
    static_cast<TYPE_ENTRY*>(type->type_entry())->NodeType = node;
    return type;
}

const char* register_name(uint32_t number) {
    static const char* const names[24] = {"AL",  "CL",  "DL",  "BL",  "AH",  "CH",  "DH",  "BH",
                                          "AX",  "CX",  "DX",  "BX",  "SP",  "BP",  "SI",  "DI",
                                          "EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
    // Slots 0–7 are the byte registers, 8–15 the 16-bit registers and 16–23 the 32-bit ones; for
    // example, 18 gives "EDX". Apart from 34 ("IP"), any number outside 0–23 gives null.
    if (number < 24) return names[number];
    return number == 34 ? "IP" : nullptr;
}

}  // namespace omr
