// Translation of CodeView global type records into the node kinds of the
// normalised type model.  A field list becomes a list node whose items
// refer to further nodes; for classes, base classes, data members and
// nested types become nodes of their own under new type indices that the
// module hands out beyond its real ones.  The CodeView object-module
// reader stores each Cv_Type as a normalised type entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rdr/irdr/omr/cv5/cv5data.hpp"

namespace cv5 {

// Node codes of the normalised type entries made here.
enum Cv_Node : uint32_t {
    TN_ARRAY_NODE = 1,
    TN_BASECLASS_NODE = 2,
    TN_BITSTRING_NODE = 4,
    TN_CLASS_NODE = 6,
    TN_CLASSDEF_NODE = 7,
    TN_CLASSMEMBER_NODE = 8,
    TN_ENUM_NODE = 11,
    TN_LIST_NODE = 18,
    TN_MEMBERFUNCTION_NODE = 21,
    TN_POINTER_NODE = 25,
    TN_PROCEDURE_CV_NODE = 26,
    TN_STRUCTURE_NODE = 31,
    TN_USERDEF_NODE = 35,
};

// List kinds of a list node.
enum Cv_List_Type : uint32_t { NAME_LIST = 1, INDEX_LIST = 2, TYPE_LIST = 3, PARM_LIST = 4 };

struct Cv_List_Item {
    uint32_t type_index = 0;  // type and parameter lists
    std::string name;         // name and index lists
    uint32_t value = 0;       // offset (name list) or element index (index list)
    uint32_t sign = 0;
    uint32_t flags = 0;
};

// One node; only the fields its kind uses are set.
struct Cv_Type {
    uint32_t node = 0;
    uint32_t flags = 0;
    uint32_t protection = 0;
    uint32_t type_index = 0;  // the main referred type of each kind
    uint32_t list_index = 0;  // item list, type list, argument list, name list of an enum
    uint32_t name_list_index = 0;
    uint32_t bound_index = 0;
    uint32_t class_index = 0;          // member function's class, nested type's defining class
    uint32_t size = 0, size_sign = 0;  // size of array, class, structure, bit string
    uint32_t count = 0;                // items, fields, parameters
    uint32_t offset = 0, offset_sign = 0;
    uint32_t start = 0, start_sign = 0, end = 0, end_sign = 0;
    bool has_name = false;  // false: the entry's name is null
    std::string name, demangled_name, ss_name;
    uint32_t list_type = 0;
    std::vector<Cv_List_Item> items;
};

// The nodes one request makes: the asked index first, then nodes made
// under new indices (each index with its node).
using Cv_Types = std::vector<std::pair<uint32_t, Cv_Type>>;

struct Cv_Type_Context {
    std::function<uint32_t()> next_type_index;  // a new module-wide index
    std::function<bool(uint32_t)> table_holds;  // the unit's table has a node there
    std::function<bool(uint32_t)> resolves;     // a node exists or can be built there
    std::function<void(const std::string&, std::string&, std::string&)> remangle;  // name -> mangled, demangled
    std::function<std::string(const std::string&)> static_name;  // "Class::member" -> mangled public name
    std::function<void()> saw_cpp;                               // a class or member function was built
};

// Builds the node of a type index (nothing for primitive indices, indices
// past the records, leaves not translated and records whose fields do not
// fit).
Cv_Types build_cv_type(const Global_Types& types, uint32_t index, const Cv_Type_Context& context);

// 0 private, 1 protected, 2 public from a member attribute's access.
uint32_t protection_of(Member_Attribute attribute);

}  // namespace cv5
