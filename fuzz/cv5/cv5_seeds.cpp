// Writes seeds of cv5_fuzz made by the NB09 writer: a unit with nested
// scopes and locals, a source module of two files, publics of both layouts,
// global symbols and a class with every kind of field-list subfield; and a
// unit with global data of its own over types of every leaf the reader
// translates (a class whose field list is no field list among them).
#include <string>

#include "cv5/cv5_input.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace testsupport;

// Writes three seed files into the directory given as the only argument; any other argument count
// returns 2.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    CvSymbols unit;
    unit.ssearch(1);
    unit.proc({"f", 0x10, 1, 0x40, 3, 0x3C, 0x1003});
    unit.bpRel(-8, 0x74, "local");
    unit.reg(0x74, 17, "r");
    unit.constant(0x74, 0x12345, "k");
    unit.block("inner", 0x20, 1, 8);
    unit.data(false, 0x74, 4, 2, "s");
    // Each end closes the innermost open scope, so these two close inner and then f; thunk and g
    // each get one end of their own.
    unit.end();
    unit.end();
    unit.thunk("th", 0x50, 1, 5);
    unit.end();
    unit.proc({"g", 0x60, 2, 0x10, 0, 0, 0x1003, 0, false});
    unit.end();
    CvSymbols globals(false);
    globals.udt(0x1004, "C");
    globals.data(true, 0x74, 0, 2, "gvar");

    // Records refer to one another by the indices that add returns, so every record must be added
    // after the ones it names.
    CvTypes t;
    Bytes args = {1, 0, 0, 0, 0x74, 0, 0, 0};
    uint32_t arglist = t.add(0x1201, args);
    Bytes methods = {3, 0, 0, 0, 0, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    uint32_t mlist = t.add(0x1206, methods);
    Bytes proc = {0x74, 0, 0, 0, 0, 0, 1, 0};
    // The procedure carries the argument list's index, which is why the argument list is added
    // first.
    put32(proc, arglist);
    t.add(0x1008, proc);
    CvFieldList fl;
    // Uses each field-list builder once, chained into a single list.
    fl.baseClass(3, 0x1005, 0)
        .member(3, 0x74, 4, "m")
        .staticMember(3, 0x74, "sm")
        .method(2, mlist, "meth")
        .oneMethod(0x13, 0x1002, "vf", 8)
        .nestedType(0x1005, "N")
        .vfuncTab(0x1001);
    uint32_t field = t.add(0x1203, fl.bytes());
    Bytes cls = {7, 0, 0, 0};
    // The class names the field list by its index.
    put32(cls, field);
    put32(cls, 0);
    put32(cls, 0);
    putNumeric(cls, 0x90000);
    putLpName(cls, "C");
    t.add(0x1004, cls);
    // The second enumerator takes the larger value 0x8000, beside the small value 1.
    uint32_t enums = t.add(0x1203, CvFieldList().enumerate(3, 1, "one").enumerate(3, 0x8000, "big").bytes());
    Bytes en = {2, 0, 0, 0, 0x74, 0, 0, 0};
    put32(en, enums);
    putLpName(en, "E");
    t.add(0x1007, en);

    cv5fuzz::Input in;
    in.symbols = unit.bytes();
    in.sourceModule = cvSourceModule(
        {{"a.c", {{1, {{0x10, 3}, {0x14, 0}, {0x20, 5}}}, {2, {{0x60, 9}}}}}, {"a.h", {{1, {{0x30, 40}}}}}});
    in.globalSymbols = cvGlobalSection(globals.bytes());
    in.types = t.build();
    // The same unit is written twice, differing only in the version byte and the layout of the
    // publics; the other parts are reused as set.
    for (bool v11 : {false, true}) {
        in.v11 = v11;
        in.publics =
            cvGlobalPublics({{"_f", 1, 0x10}, {"?g@@YAXXZ", 2, 0x60}, {"__ProfileHook32", 1, 0x70}}, v11 ? "11" : "09");
        writeFile(dir + (v11 ? "/unit11.bin" : "/unit09.bin"), cv5fuzz::join(in));
    }

    CvTypes leaves;
    uint32_t mod = leaves.add(kLfModifier, cvModifier(0x74, 3));
    leaves.add(kLfPointer, cvPointer(mod, 10));
    leaves.add(kLfPointer, cvPointer(0x74, 8, std::string("seg")));
    leaves.add(kLfArray, cvArray(0x74, 0x75, 0x9000, "arr"));
    uint32_t a = leaves.add(kLfArgList, cvArgList({0x74, mod}));
    uint32_t p = leaves.add(kLfProcedure, cvProcedure(0x74, 7, 2, a));
    uint32_t members = leaves.add(kLfFieldList, CvFieldList().member(3, 0x74, 0, "x").member(1, 0x74, 4, "y").bytes());
    uint32_t s = leaves.add(kLfStructure, cvClass(2, 1, members, 8, "S"));
    leaves.add(kLfStructure, cvClass(2, 0, members, 8, "N::__unnamed"));
    uint32_t u = leaves.add(kLfUnion, cvUnion(2, 0, members, 4, "U"));
    // If next() is the index of the next add, the three adds below go to mf, kf and then K, so k
    // is K's own index, referenced by its method before K exists.
    uint32_t k = leaves.next() + 2;
    uint32_t mf = leaves.add(kLfMFunction, cvMFunction(0x74, k, 0, 0, 0, a));
    uint32_t kf =
        leaves.add(kLfFieldList, CvFieldList().baseClass(3, s, 0).oneMethod(3, mf, "f").nestedType(u, "U").bytes());
    leaves.add(kLfClass, cvClass(3, 0, kf, 12, "K"));
    // a is the argument list, passed here where a field list belongs.
    leaves.add(kLfClass, cvClass(1, 0, a, 4, "Odd"));
    leaves.add(kLfBitField, cvBitField(0x74, 3, 5));
    leaves.add(kLfMethodList, cvMethodList({{3, mf}, {0x13, mf, 8}}));
    CvSymbols own;
    own.proc({"p", 0x10, 1, 0x20, 1, 0x1C, p});
    own.data(false, 0x74, 0x10, 2, "local");
    own.data(true, 0x74, 0x20, 2, "global");
    own.end();
    CvSymbols global(false);
    global.data(true, 0x74, 0x20, 2, "global");
    global.udt(s, "S");
    // more.v11 stays false and cvGlobalPublics gets no layout argument, so this seed exercises
    // only the 09 version byte.
    cv5fuzz::Input more;
    more.symbols = own.bytes();
    more.globalSymbols = cvGlobalSection(global.bytes());
    more.types = leaves.build();
    more.publics = cvGlobalPublics({{"_p", 1, 0x10}, {"_global", 2, 0x20}});
    writeFile(dir + "/leaves09.bin", cv5fuzz::join(more));
    return 0;
}
