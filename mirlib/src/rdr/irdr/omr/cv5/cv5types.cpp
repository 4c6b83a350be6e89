#include "rdr/irdr/omr/cv5/cv5types.hpp"

#include <cstdio>
#include <map>

namespace cv5 {

namespace {

// One field-list subfield as far as the nodes need it.
struct Subfield {
    uint16_t leaf = 0;
    Member_Attribute attribute;
    uint32_t type = 0;
    uint32_t offset = 0;  // member and base offsets, enumerator values
    uint16_t count = 0;   // overloads of LF_METHOD
    std::string name;
};

// One subfield read by the scanner of its leaf, its fields taken by fill;
// false when it does not fit.
template <class Scan, class Fill>
bool scan_subfield(uint16_t v, const Byte*& c, const Byte* e, Fill fill) {
    Scan x(v, c, e);
    if (x.fits()) fill(x);
    return x.fits();
}

// The subfields in order; the walk stops at a subfield of unknown width or
// one that does not fit.
std::vector<Subfield> read_field_list(uint16_t v, const Byte* c, const Byte* e) {
    std::vector<Subfield> out;
    for (Subfield s; bytes_between(c, e).u16At(0, s.leaf); s = Subfield()) {
        c += 2;
        auto name = [&](const Byte* lpname) { s.name = lpname_string(lpname, e); };
        bool ok = false;
        switch (s.leaf) {
        case LF_ENUMERATE:
            ok = scan_subfield<Scan_LF_Enumerate>(v, c, e, [&](const auto& x) {
                s.attribute = x._attribute;
                s.offset = x._value;
                name(x._lpname);
            });
            break;
        case LF_BCLASS:
            ok = scan_subfield<Scan_LF_BClass>(v, c, e, [&](const auto& x) {
                s.attribute = x._attribute;
                s.type = x._type;
                s.offset = x._offset;
            });
            break;
        case LF_MEMBER:
            ok = scan_subfield<Scan_LF_Member>(v, c, e, [&](const auto& x) {
                s.attribute = x._attr;
                s.type = x._type;
                s.offset = x._offset;
                name(x._lpname);
            });
            break;
        case LF_STMEMBER:
            ok = scan_subfield<Scan_LF_StaticMember>(v, c, e, [&](const auto& x) {
                s.attribute = x._attr;
                s.type = x._type;
                name(x._lpname);
            });
            break;
        case LF_METHOD:
            ok = scan_subfield<Scan_LF_Method>(v, c, e, [&](const auto& x) {
                s.type = x._mlist;
                s.count = x._count;
                name(x._lpname);
            });
            break;
        case LF_NESTTYPE:
            ok = scan_subfield<Scan_LF_NestedType>(v, c, e, [&](const auto& x) {
                s.type = x._index;
                name(x._lpname);
            });
            break;
        case LF_VFUNCTAB:
            ok = scan_subfield<Scan_LF_VFuncTab>(v, c, e, [&](const auto& x) { s.type = x._type; });
            break;
        case LF_ONEMETHOD:
            ok = scan_subfield<Scan_LF_OneMethod>(v, c, e, [&](const auto& x) {
                s.attribute = x._attribute;
                s.type = x._type;
                name(x._lpname);
            });
            break;
        default: break;
        }
        if (!ok) break;
        out.push_back(std::move(s));
        while (skip_lf_pad(c, e)) {
        }
    }
    return out;
}

// The method types of an LF_METHOD's method list (at most its overload count).
std::vector<uint32_t> method_types(uint16_t v, const Global_Types& types, const Subfield& s) {
    std::vector<uint32_t> out;
    uint16_t leaf;
    const Byte *f, *e;
    if (!types.record(s.type, leaf, f, e) || leaf != LF_METHODLIST) return out;
    Scan_LF_MethodList list(v, f, e);
    Member_Attribute a;
    uint32_t type, vtable;
    while (out.size() < s.count && list.get_next(a, type, vtable)) out.push_back(type);
    return out;
}

// A type list: one item per subfield, per method of an LF_METHOD; `per`
// receives how many items each subfield made.
Cv_Type type_list(uint16_t v, const Global_Types& types, const std::vector<Subfield>& fields,
                  std::vector<size_t>* per = nullptr) {
    Cv_Type t;
    t.node = TN_LIST_NODE;
    t.list_type = TYPE_LIST;
    for (const Subfield& s : fields) {
        size_t before = t.items.size();
        switch (s.leaf) {
        case LF_BCLASS:
        case LF_MEMBER:
        case LF_STMEMBER:
        case LF_NESTTYPE:
        case LF_VFUNCTAB:
        case LF_ONEMETHOD: t.items.push_back({s.type, {}, 0, 0, 0}); break;
        case LF_METHOD:
            for (uint32_t m : method_types(v, types, s)) t.items.push_back({m, {}, 0, 0, 0});
            break;
        default: t.items.push_back({}); break;
        }
        if (per) per->push_back(t.items.size() - before);
    }
    return t;
}

Cv_Type enum_list(const std::vector<Subfield>& fields) {
    Cv_Type t;
    t.node = TN_LIST_NODE;
    t.list_type = INDEX_LIST;
    for (const Subfield& s : fields)
        if (s.leaf == LF_ENUMERATE) t.items.push_back({0, s.name, s.offset, 0, 0});
    return t;
}

Cv_Type name_list(const std::vector<Subfield>& fields) {
    Cv_Type t;
    t.node = TN_LIST_NODE;
    t.list_type = NAME_LIST;
    for (const Subfield& s : fields) {
        if (s.leaf == LF_MEMBER)
            t.items.push_back({0, s.name, s.offset, get_offset_sign(s.offset), 0});
        else if (s.leaf == LF_STMEMBER || s.leaf == LF_METHOD || s.leaf == LF_ONEMETHOD)
            t.items.push_back({0, s.name, 0, 0, 0});
    }
    return t;
}

// The subfields of the field list at an index; false when it is no field list.
bool field_list_at(uint16_t v, const Global_Types& types, uint32_t index, std::vector<Subfield>& out) {
    uint16_t leaf;
    const Byte *f, *e;
    if (!types.record(index, leaf, f, e) || leaf != LF_FIELDLIST) return false;
    out = read_field_list(v, f, e);
    return true;
}

void build_class(uint16_t v, const Global_Types& types, uint32_t index, const Scan_LF_Class& x, const Byte* end,
                 const Cv_Type_Context& ctx, Cv_Types& out) {
    Cv_Type cls;
    cls.node = TN_CLASS_NODE;
    cls.size = x._length;
    cls.count = x._count;
    cls.has_name = true;
    std::string raw = lpname_string(x._lpname, end);
    if (ctx.remangle)
        ctx.remangle(raw, cls.name, cls.demangled_name);
    else
        cls.name = cls.demangled_name = raw;
    uint32_t item_list = x._field;
    if (ctx.table_holds && ctx.table_holds(item_list) && ctx.next_type_index) item_list = ctx.next_type_index();
    cls.list_index = item_list;
    if (ctx.saw_cpp) ctx.saw_cpp();
    out.emplace_back(index, cls);

    std::vector<Subfield> fields;
    if (!field_list_at(v, types, x._field, fields)) {
        if (x._field >= 0x1000) std::fputs("PROBLEM: this is not a LIST_TYPES\n", stdout);
        return;
    }
    std::vector<size_t> per;
    Cv_Type list = type_list(v, types, fields, &per);

    // Members become nodes of their own under new indices.
    std::map<uint32_t, size_t> made;  // new index -> position in out
    size_t item = 0;
    for (size_t i = 0; i < fields.size() && item < list.items.size(); item += per[i], ++i) {
        const Subfield& s = fields[i];
        Cv_Type m;
        switch (s.leaf) {
        case LF_BCLASS:
            m.node = TN_BASECLASS_NODE;
            m.flags = s.attribute.mprop() == 1 || s.attribute.mprop() == 5 ? 1u : 0u;
            m.protection = protection_of(s.attribute);
            m.type_index = s.type;
            m.offset = s.offset;
            m.offset_sign = get_offset_sign(s.offset);
            break;
        case LF_MEMBER:
            m.node = TN_CLASSMEMBER_NODE;
            m.protection = protection_of(s.attribute);
            m.type_index = s.type;
            m.offset = s.offset;
            m.offset_sign = get_offset_sign(s.offset);
            m.has_name = true;
            m.name = s.name;
            break;
        case LF_STMEMBER:
            m.node = TN_CLASSMEMBER_NODE;
            m.flags = 1;
            m.protection = protection_of(s.attribute);
            m.type_index = s.type;
            m.offset_sign = 1;
            m.has_name = true;
            m.name = s.name;
            break;
        case LF_NESTTYPE:
            m.node = TN_CLASSDEF_NODE;
            m.type_index = s.type;
            break;
        default: continue;
        }
        if (!ctx.next_type_index) break;
        uint32_t n = ctx.next_type_index();
        list.items[item].type_index = n;
        made[n] = out.size();
        out.emplace_back(n, m);
    }
    out.emplace_back(item_list, list);

    // Static members learn their public name, nested types their class.
    for (const Cv_List_Item& it : list.items) {
        auto m = made.find(it.type_index);
        if (m == made.end()) {
            if (!ctx.resolves || !ctx.resolves(it.type_index)) break;
            continue;
        }
        Cv_Type& node = out[m->second].second;
        if (node.node == TN_CLASSMEMBER_NODE && node.flags)
            node.ss_name = ctx.static_name ? ctx.static_name(cls.name + "::" + node.name) : std::string();
        else if (node.node == TN_CLASSDEF_NODE)
            node.class_index = index;
    }
}

}  // namespace

uint32_t protection_of(Member_Attribute attribute) {
    switch (attribute.access()) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
    }
}

Cv_Types build_cv_type(uint16_t v, const Global_Types& types, uint32_t index, const Cv_Type_Context& ctx) {
    Cv_Types out;
    uint16_t leaf;
    const Byte *c, *e;
    if (!types.record(index, leaf, c, e)) return out;
    Cv_Type t;
    switch (leaf) {
    case LF_MODIFIER: {
        Scan_LF_Modifier x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_USERDEF_NODE;
        t.type_index = x._index;
        break;
    }
    case LF_POINTER: {
        Scan_LF_Pointer x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_POINTER_NODE;
        unsigned kind = x.pointer_type();
        t.flags = (kind == 10 || kind == 11 ? 1u : 0u) | (kind == 1 || kind == 11 ? 2u : 0u);
        t.type_index = x._type;
        if (kind == 8) {
            const Byte* n = x._variant;
            if (!skip_lpname(n, e)) return out;
            t.has_name = true;
            t.name = lpname_string(x._variant, e);
        }
        break;
    }
    case LF_ARRAY: {
        Scan_LF_Array x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_ARRAY_NODE;
        t.type_index = x._elemtype;
        t.bound_index = x._idxtype;
        t.size = x._length;
        t.has_name = true;
        t.name = lpname_string(x._lpname, e);
        break;
    }
    case LF_CLASS: {
        Scan_LF_Class x(v, c, e);
        if (!x.fits()) return out;
        build_class(v, types, index, x, e, ctx, out);
        return out;
    }
    case LF_STRUCTURE:
    case LF_UNION: {
        uint16_t count;
        Property_Bit_Field property;
        uint32_t field, length;
        const Byte* name;
        if (leaf == LF_STRUCTURE) {
            Scan_LF_Class x(v, c, e);
            if (!x.fits()) return out;
            count = x._count, property = x._property, field = x._field, length = x._length, name = x._lpname;
        } else {
            Scan_LF_Union x(v, c, e);
            if (!x.fits()) return out;
            count = x._count, property = x._property, field = x._field, length = x._length, name = x._lpname;
        }
        t.node = TN_STRUCTURE_NODE;
        t.flags = property.packed() ? 1u : 0u;
        t.count = count;
        t.size = length;
        t.list_index = field;
        t.has_name = !is_anonymous(name, e);
        if (t.has_name) t.name = lpname_string(name, e);
        std::vector<Subfield> fields;
        if (ctx.next_type_index && field_list_at(v, types, field, fields)) {
            t.name_list_index = ctx.next_type_index();
            out.emplace_back(index, t);
            out.emplace_back(t.name_list_index, name_list(fields));
            return out;
        }
        break;
    }
    case LF_ENUM: {
        Scan_LF_Enumeration x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_ENUM_NODE;
        t.type_index = x._type;
        t.list_index = x._flist;
        t.start = 0;
        t.start_sign = 1;
        t.end = x._count ? x._count - 1u : 0u;
        t.end_sign = 1;
        t.has_name = true;
        t.name = lpname_string(x._lpname, e);
        break;
    }
    case LF_PROCEDURE: {
        Scan_LF_Procedure x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_PROCEDURE_CV_NODE;
        t.flags = 0x1 | 0x4 | (x._call <= 1 ? 0x2u : 0u) | (x._call & 1 ? 0x8u : 0u);
        t.count = x._parms;
        t.type_index = x._rvtype;
        t.list_index = x._arglist;
        break;
    }
    case LF_MFUNCTION: {
        Scan_LF_MFunction x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_MEMBERFUNCTION_NODE;
        t.type_index = x._arglist;
        t.class_index = x._class;
        if (ctx.saw_cpp) ctx.saw_cpp();
        break;
    }
    case LF_ARGLIST: {
        Scan_LF_ArgList x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_LIST_NODE;
        t.list_type = PARM_LIST;
        for (uint32_t i = 0; i < x._argcount; ++i) t.items.push_back({x.get_index(i), {}, 0, 0, 0});
        break;
    }
    case LF_FIELDLIST: {
        std::vector<Subfield> fields = read_field_list(v, c, e);
        t = !fields.empty() && fields[0].leaf == LF_ENUMERATE ? enum_list(fields) : type_list(v, types, fields);
        break;
    }
    case LF_BITFIELD: {
        Scan_LF_BitField x(v, c, e);
        if (!x.fits()) return out;
        t.node = TN_BITSTRING_NODE;
        t.flags = 0x8;
        t.size = x._length;
        t.size_sign = 1;
        t.offset = x._position;
        break;
    }
    default: return out;
    }
    out.emplace_back(index, std::move(t));
    return out;
}

}  // namespace cv5
