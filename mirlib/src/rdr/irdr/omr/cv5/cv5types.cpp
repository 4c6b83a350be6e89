#include "rdr/irdr/omr/cv5/cv5types.hpp"

#include <cstdio>
#include <map>

namespace cv5 {

namespace {

struct Subfield_Kind;

// One field-list subfield as far as the nodes need it.
struct Subfield {
    uint16_t leaf = 0;
    const Subfield_Kind* kind = nullptr;
    Member_Attribute attribute;
    uint32_t type = 0;           // 0 for an enumerator
    uint32_t offset = 0;         // member and base offsets, enumerator values; 0 for the others
    uint32_t vtable_offset = 0;  // of an introducing virtual method
    uint16_t count = 0;          // overloads of LF_METHOD
    std::string name;
};

// What a subfield puts into the type list of a field list: an item of its
// type, or (LF_METHOD) one per method of its method list.
enum class Type_Items { Own_Type, Methods };

// The subfields read here, each described once: its fields after the leaf,
// its items in the lists made of a field list (a name-list item holds its
// name and offset), and the node it becomes among a class's members (null:
// it keeps its type-list item).
struct Subfield_Kind {
    uint16_t leaf;
    bool (*read)(ByteReader&, Subfield&);
    Type_Items type_items;
    bool named;  // has an item in a structure's name list
    void (*member)(const Subfield&, Cv_Type&);
};

// What a base class and a data member share: access, type and place in the class.
void place_in_class(const Subfield& s, Cv_Type& m) {
    m.protection = protection_of(s.attribute);
    m.type_index = s.type;
    m.offset = s.offset;
    m.offset_sign = get_offset_sign(s.offset);
}
void base_class(const Subfield& s, Cv_Type& m) {
    m.node = TN_BASECLASS_NODE;
    m.flags = s.attribute.mprop() == 1 || s.attribute.mprop() == 5 ? 1u : 0u;  // a virtual base
    place_in_class(s, m);
}
void data_member(const Subfield& s, Cv_Type& m) {
    m.node = TN_CLASSMEMBER_NODE;
    place_in_class(s, m);
    m.has_name = true;
    m.name = s.name;
}
void static_member(const Subfield& s, Cv_Type& m) {
    data_member(s, m);
    m.flags = 1;
    m.offset_sign = 1;
}
void nested_type(const Subfield& s, Cv_Type& m) {
    m.node = TN_CLASSDEF_NODE;
    m.type_index = s.type;
}

const Subfield_Kind* subfield_kind(uint16_t leaf) {
    using S = Subfield;
    using T = Type_Items;
    static const Subfield_Kind kinds[] = {
        // attribute, value, name
        {LF_ENUMERATE, Field_List<&S::attribute, numeric(&S::offset), &S::name>::read, T::Own_Type, false, nullptr},
        // attribute, base class, offset
        {LF_BCLASS, Field_List<&S::attribute, &S::type, numeric(&S::offset)>::read, T::Own_Type, false, base_class},
        // attribute, type, offset, name
        {LF_MEMBER, Field_List<&S::attribute, &S::type, numeric(&S::offset), &S::name>::read, T::Own_Type, true,
         data_member},
        // attribute, type, name
        {LF_STMEMBER, Field_List<&S::attribute, &S::type, &S::name>::read, T::Own_Type, true, static_member},
        // overloads, method list, name
        {LF_METHOD, Field_List<&S::count, &S::type, &S::name>::read, T::Methods, true, nullptr},
        // padding, nested type, name
        {LF_NESTTYPE, Field_List<skip(2), &S::type, &S::name>::read, T::Own_Type, false, nested_type},
        // padding, table pointer type
        {LF_VFUNCTAB, Field_List<skip(2), &S::type>::read, T::Own_Type, false, nullptr},
        // attribute, type, vtable offset (introducing virtual methods only), name
        {LF_ONEMETHOD, Field_List<&S::attribute, &S::type, virtual_offset(&S::vtable_offset), &S::name>::read,
         T::Own_Type, true, nullptr},
    };
    for (const Subfield_Kind& kind : kinds)
        if (kind.leaf == leaf) return &kind;
    return nullptr;
}

// The subfields in order (the reader is the caller's copy); the walk stops
// at a subfield of unknown width or one that does not fit.
std::vector<Subfield> read_field_list(ByteReader r) {
    std::vector<Subfield> out;
    for (Subfield s; r.readU16(s.leaf); s = Subfield()) {
        s.kind = subfield_kind(s.leaf);
        if (!s.kind || !s.kind->read(r, s)) break;
        out.push_back(std::move(s));
        while (skip_lf_pad(r)) {}
    }
    return out;
}

// One entry of a method list: attribute, padding, type, and a vtable
// offset for introducing virtual methods only.
struct Method {
    Member_Attribute attribute;
    uint32_t type = 0;
    uint32_t vtable_offset = 0;
};
using Method_Fields = Field_List<&Method::attribute, skip(2), &Method::type, virtual_offset(&Method::vtable_offset)>;

// The method types of an LF_METHOD's method list (at most its overload count).
std::vector<uint32_t> method_types(const Global_Types& types, const Subfield& s) {
    std::vector<uint32_t> out;
    uint16_t leaf;
    ByteReader r;
    if (!types.record(s.type, leaf, r) || leaf != LF_METHODLIST) return out;
    Method m;
    while (out.size() < s.count && Method_Fields::read(r, m)) out.push_back(m.type);
    return out;
}

// An empty list node of a kind.
Cv_Type list_node(Cv_List_Type list_type) {
    Cv_Type t;
    t.node = TN_LIST_NODE;
    t.list_type = list_type;
    return t;
}

// A type list: one item per subfield, per method of an LF_METHOD; `per`
// receives how many items each subfield made.
Cv_Type type_list(const Global_Types& types, const std::vector<Subfield>& fields, std::vector<size_t>* per = nullptr) {
    Cv_Type t = list_node(TYPE_LIST);
    for (const Subfield& s : fields) {
        size_t before = t.items.size();
        if (s.kind->type_items == Type_Items::Methods) {
            for (uint32_t m : method_types(types, s)) t.items.push_back({m, {}, 0, 0, 0});
        } else {
            t.items.push_back({s.type, {}, 0, 0, 0});
        }
        if (per) per->push_back(t.items.size() - before);
    }
    return t;
}

Cv_Type enum_list(const std::vector<Subfield>& fields) {
    Cv_Type t = list_node(INDEX_LIST);
    for (const Subfield& s : fields)
        if (s.leaf == LF_ENUMERATE) t.items.push_back({0, s.name, s.offset, 0, 0});
    return t;
}

Cv_Type name_list(const std::vector<Subfield>& fields) {
    Cv_Type t = list_node(NAME_LIST);
    for (const Subfield& s : fields)
        if (s.kind->named) t.items.push_back({0, s.name, s.offset, get_offset_sign(s.offset), 0});
    return t;
}

// The subfields of the field list at an index; false when it is no field list.
bool field_list_at(const Global_Types& types, uint32_t index, std::vector<Subfield>& out) {
    uint16_t leaf;
    ByteReader r;
    if (!types.record(index, leaf, r) || leaf != LF_FIELDLIST) return false;
    out = read_field_list(r);
    return true;
}

// A type record being built: its fields after the leaf, and what the nodes
// are made with.
struct Leaf {
    const Global_Types& types;
    uint32_t index;
    uint16_t leaf;
    ByteReader r;
    const Cv_Type_Context& ctx;
};

// The builders of the nodes, one row per leaf translated: `read` decodes
// the leaf's fields in order into the node of the record's own index (the
// record makes no node when a read does not fit); `more`, when there is one,
// runs on a record read whole and may finish that node and add nodes under
// new indices after it.
struct Leaf_Builders {
    using Read = void (*)(Leaf&, Cv_Type&);
    using More = void (*)(Leaf&, Cv_Type&, Cv_Types&);
    struct Row {
        uint16_t leaf;
        Read read;
        More more;
    };

    // Modified type, attribute.
    static void modifier(Leaf& x, Cv_Type& t) {
        t.node = TN_USERDEF_NODE;
        t.type_index = x.r.u32();
        x.r.skip(2);
    }
    // Pointee, attribute (the pointer type in bits 0-4), a name for pointer type 8.
    static void pointer(Leaf& x, Cv_Type& t) {
        t.node = TN_POINTER_NODE;
        t.type_index = x.r.u32();
        unsigned kind = x.r.u32() & 0x1Fu;
        t.flags = (kind == 10 || kind == 11 ? 1u : 0u) | (kind == 1 || kind == 11 ? 2u : 0u);
        if (kind == 8) t.has_name = read_lpname(x.r, t.name);
    }
    // Element type, index type, length, name.
    static void array(Leaf& x, Cv_Type& t) {
        t.node = TN_ARRAY_NODE;
        t.type_index = x.r.u32();
        t.bound_index = x.r.u32();
        read_numeric_leaf(x.r, t.size);
        t.has_name = read_lpname(x.r, t.name);
    }
    // LF_CLASS and LF_STRUCTURE: count, property, field list, derivation
    // list, vtable shape, length, name; LF_UNION has no derivation list and
    // vtable shape.  The field list goes to list_index; the property is returned.
    static Property_Bit_Field aggregate(Leaf& x, Cv_Type& t) {
        t.count = x.r.u16();
        Property_Bit_Field property(x.r.u16());
        t.list_index = x.r.u32();
        if (x.leaf != LF_UNION) x.r.skip(8);
        read_numeric_leaf(x.r, t.size);
        read_lpname(x.r, t.name);
        return property;
    }
    static void class_type(Leaf& x, Cv_Type& t) {
        t.node = TN_CLASS_NODE;
        aggregate(x, t);
        t.has_name = true;
    }
    // Structures and unions.
    static void structure(Leaf& x, Cv_Type& t) {
        t.node = TN_STRUCTURE_NODE;
        t.flags = aggregate(x, t).packed() ? 1u : 0u;
        t.has_name = !is_anonymous(t.name);
        if (!t.has_name) t.name.clear();
    }
    // Count, property, underlying type, field list, name.
    static void enumeration(Leaf& x, Cv_Type& t) {
        t.node = TN_ENUM_NODE;
        uint16_t count = x.r.u16();
        x.r.skip(2);
        t.type_index = x.r.u32();
        t.list_index = x.r.u32();
        t.has_name = read_lpname(x.r, t.name);
        t.start = 0;
        t.start_sign = 1;
        t.end = count ? count - 1u : 0u;
        t.end_sign = 1;
    }
    // Return type, calling convention, reserved, parameter count, argument list.
    static void procedure(Leaf& x, Cv_Type& t) {
        t.node = TN_PROCEDURE_CV_NODE;
        t.type_index = x.r.u32();
        uint8_t call = x.r.u8();
        x.r.skip(1);
        t.count = x.r.u16();
        t.list_index = x.r.u32();
        t.flags = 0x1 | 0x4 | (call <= 1 ? 0x2u : 0u) | (call & 1 ? 0x8u : 0u);
    }
    // Return type, class, this type, calling convention, reserved, parameter
    // count, argument list, this adjustment.
    static void member_function(Leaf& x, Cv_Type& t) {
        t.node = TN_MEMBERFUNCTION_NODE;
        x.r.skip(4);
        t.class_index = x.r.u32();
        x.r.skip(8);
        t.type_index = x.r.u32();
        x.r.skip(4);
    }
    // A count and that many argument types, all of them there.
    static void argument_list(Leaf& x, Cv_Type& t) {
        t = list_node(PARM_LIST);
        uint32_t count = x.r.u32();
        if (x.r.remaining() / 4 < count) {
            x.r.fail();
            return;
        }
        for (uint32_t i = 0; i < count; ++i) t.items.push_back({x.r.u32(), {}, 0, 0, 0});
    }
    // Subfields up to the first that is not read: always a list.
    static void field_list(Leaf& x, Cv_Type& t) {
        std::vector<Subfield> fields = read_field_list(x.r);
        t = !fields.empty() && fields[0].leaf == LF_ENUMERATE ? enum_list(fields) : type_list(x.types, fields);
    }
    // Type, length, position.
    static void bit_field(Leaf& x, Cv_Type& t) {
        t.node = TN_BITSTRING_NODE;
        t.flags = 0x8;
        x.r.skip(4);
        t.size = x.r.u8();
        t.size_sign = 1;
        t.offset = x.r.u8();
    }

    // The class's names by the unit's remangler; its field list as its type
    // list, under the field list's own index unless the unit's table holds a
    // node there; base classes, data members and nested types as nodes of
    // their own under new indices, in place of their items.
    static void class_members(Leaf& x, Cv_Type& cls, Cv_Types& more) {
        const Cv_Type_Context& ctx = x.ctx;
        std::string raw = std::move(cls.name);
        if (ctx.remangle)
            ctx.remangle(raw, cls.name, cls.demangled_name);
        else
            cls.name = cls.demangled_name = raw;
        uint32_t field = cls.list_index;
        if (ctx.table_holds && ctx.table_holds(field) && ctx.next_type_index) cls.list_index = ctx.next_type_index();
        if (ctx.saw_cpp) ctx.saw_cpp();

        std::vector<Subfield> fields;
        if (!field_list_at(x.types, field, fields)) {
            if (field >= 0x1000) std::fputs("PROBLEM: this is not a LIST_TYPES\n", stdout);
            return;
        }
        std::vector<size_t> per;
        Cv_Type list = type_list(x.types, fields, &per);
        std::map<uint32_t, size_t> made;  // new index -> position in more
        size_t item = 0;
        for (size_t i = 0; i < fields.size() && item < list.items.size(); item += per[i], ++i) {
            const Subfield& s = fields[i];
            if (!s.kind->member) continue;
            if (!ctx.next_type_index) break;
            Cv_Type m;
            s.kind->member(s, m);
            uint32_t n = ctx.next_type_index();
            list.items[item].type_index = n;
            made[n] = more.size();
            more.emplace_back(n, m);
        }
        more.emplace_back(cls.list_index, list);

        // Static members learn their public name, nested types their class.
        for (const Cv_List_Item& it : list.items) {
            auto m = made.find(it.type_index);
            if (m == made.end()) {
                if (!ctx.resolves || !ctx.resolves(it.type_index)) break;
                continue;
            }
            Cv_Type& node = more[m->second].second;
            if (node.node == TN_CLASSMEMBER_NODE && node.flags)
                node.ss_name = ctx.static_name ? ctx.static_name(cls.name + "::" + node.name) : std::string();
            else if (node.node == TN_CLASSDEF_NODE)
                node.class_index = x.index;
        }
    }
    // A structure's or union's field list again as a name list, under a new index.
    static void names(Leaf& x, Cv_Type& t, Cv_Types& more) {
        std::vector<Subfield> fields;
        if (!x.ctx.next_type_index || !field_list_at(x.types, t.list_index, fields)) return;
        t.name_list_index = x.ctx.next_type_index();
        more.emplace_back(t.name_list_index, name_list(fields));
    }
    static void cpp(Leaf& x, Cv_Type&, Cv_Types&) {
        if (x.ctx.saw_cpp) x.ctx.saw_cpp();
    }

    // The leaves translated; every other leaf makes no node.
    static const Row* row_of(uint16_t leaf) {
        static const Row rows[] = {
            {LF_MODIFIER, modifier, nullptr},     {LF_POINTER, pointer, nullptr},
            {LF_ARRAY, array, nullptr},           {LF_CLASS, class_type, class_members},
            {LF_STRUCTURE, structure, names},     {LF_UNION, structure, names},
            {LF_ENUM, enumeration, nullptr},      {LF_PROCEDURE, procedure, nullptr},
            {LF_MFUNCTION, member_function, cpp}, {LF_ARGLIST, argument_list, nullptr},
            {LF_FIELDLIST, field_list, nullptr},  {LF_BITFIELD, bit_field, nullptr},
        };
        for (const Row& row : rows)
            if (row.leaf == leaf) return &row;
        return nullptr;
    }
};

}  // namespace

uint32_t protection_of(Member_Attribute attribute) {
    switch (attribute.access()) {
        case 1: return 0;
        case 2: return 1;
        default: return 2;
    }
}

Cv_Types build_cv_type(const Global_Types& types, uint32_t index, const Cv_Type_Context& ctx) {
    Cv_Types out;
    Leaf x{types, index, 0, ByteReader(), ctx};
    if (!types.record(index, x.leaf, x.r)) return out;
    const Leaf_Builders::Row* row = Leaf_Builders::row_of(x.leaf);
    if (!row) return out;
    Cv_Type t;
    row->read(x, t);
    if (x.r.failed()) return out;
    Cv_Types more;
    if (row->more) row->more(x, t, more);
    out.reserve(1 + more.size());
    out.emplace_back(index, std::move(t));
    for (auto& node : more) out.push_back(std::move(node));
    return out;
}

}  // namespace cv5
