// The function at an address, found through the compile units' entry
// indexes and the program's remembered answers, against the plain walk of
// the model (modules in load order, the first compile unit holding the
// address with a function starting there, else a placeholder in the last
// compile unit holding it): first and last bytes of functions, gaps,
// functions sharing an entry, overlapping compile units, overlapping
// modules, addresses outside every module; asked again and again, after a
// reload at another base and after a new trace.
#include "loaded_fixture.hpp"

namespace loaded {
namespace {

// The second module's code overlaps the first one's: its f1 starts where
// the first one's d1 does, its f2 in the first one's gap behind d2.
constexpr uint32_t kOtherBase = 0x00400000 + 0x80;  // LoadedProgramTest's base + 0x80

// Hooks; main.obj: f1, f2, a gap, d1 and d2 sharing their entry; wide.obj
// with one function over [0x200, 0x300) and narrow.obj with one at 0x280
// inside it.
ImageSpec indexImage() {
    ImageSpec spec;
    spec.addHooks();
    spec.addHookedUnit(
        "main.obj", 0x100, 0x100,
        {{"f1", 0x100, 0x20, 10}, {"f2", 0x120, 0x20, 20}, {"d1", 0x180, 0x10, 30}, {"d2", 0x180, 0x10, 31}});
    spec.addHookedUnit("wide.obj", 0x200, 0x100, {{"w1", 0x200, 0x100, 40}}, "wide.c");
    spec.addHookedUnit("narrow.obj", 0x280, 0x20, {{"n1", 0x280, 0x20, 50}}, "narrow.c");
    return spec;
}

struct Expected {
    bool found = false;
    uint32_t tempId = 0;                        // the function found
    const tgLoadedCompileUnit* unit = nullptr;  // where a placeholder goes (null: an unknown compile unit)
};

// The plain walk over the model as it stands.
Expected walk(tgLoadedProgram& program, tgAddress a) {
    Expected e;
    const tgLoadedModule* module = nullptr;
    program.listOfLoadedModules().allElementsDo([&](const tgLoadedModule& m) {
        if (module == nullptr && m.containsAddress(a)) module = &m;
    });
    if (module == nullptr) return e;
    module->listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& u) {
        if (e.found || !u.containsAddress(a)) return;
        e.unit = &u;
        u.listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& f) {
            if (!e.found && f.address() == a) {
                e.found = true;
                e.tempId = f.tempId();
            }
        });
    });
    return e;
}

class AddressIndex : public LoadedProgramTest {
protected:
    void SetUp() override {
        spec = indexImage();
        first = install(spec, "first.exe");
        load(first);
        second = install(spec, "second.dll", kOtherBase);
        load(second, kOtherBase);
    }

    // Edge addresses of every loaded function and compile unit of the
    // modules, and addresses outside every module.
    std::vector<tgAddress> edges() {
        std::vector<tgAddress> addresses = {tgAddress(0), tgAddress(0x70000000), tgAddress::maxAddress()};
        program().listOfLoadedModules().allElementsDo([&](const tgLoadedModule& m) {
            for (tgAddress a : {m.lowestAddress() - 1u, m.lowestAddress(), m.highestAddress() - 1u, m.highestAddress()})
                addresses.push_back(a);
            m.listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& u) {
                u.listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& f) {
                    if (f.size() == 0) return;
                    for (tgAddress a : {f.address() - 1u, f.address(), f.address() + 1u, f.address() + (f.size() - 1),
                                        f.address() + f.size()})
                        addresses.push_back(a);
                });
            });
        });
        addresses.push_back(text(0x150));  // the gap in main.obj
        return addresses;
    }

    // Every edge address, three times over: the program's answer is the walk's.
    void checkAgainstTheWalk(const char* when) {
        SCOPED_TRACE(when);
        const std::vector<tgAddress> addresses = edges();
        for (int pass = 0; pass < 3; ++pass) {
            for (const tgAddress a : addresses) {
                SCOPED_TRACE(a.asString() + " pass " + std::to_string(pass));
                const Expected e = walk(program(), a);
                const tgFunction* f = nullptr;
                ASSERT_EQ(program().locateOrAddFunctionAtAddress(a, f), e.found);
                ASSERT_NE(f, nullptr);
                if (e.found) {
                    EXPECT_EQ(f->tempId(), e.tempId);
                } else {
                    EXPECT_EQ(f->name(), tgFunction::unknownFunctionAtAddress(a).name());
                    if (e.unit != nullptr) {
                        const tgLoadedFunction* placeholder = nullptr;
                        ASSERT_TRUE(e.unit->locateFunctionAtAddress(a, placeholder));
                        EXPECT_EQ(placeholder->tempId(), f->tempId());
                    }
                }
                EXPECT_EQ(program().locateOrAddFunctionIdAtAddress(a), f->hasTraceFileId() ? f->traceFileId() : 0u);
            }
        }
    }

    ImageSpec spec;
    std::string first, second;
};

TEST_F(AddressIndex, AnswersAreThoseOfTheWalk) {
    // The shapes are there: entries shared, units and modules overlapping.
    const tgFunction* f = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x180), f));
    EXPECT_EQ(f->name(), "d1");
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x280), f));
    EXPECT_EQ(f->name(), "n1");  // wide.obj holds it first but has no function starting there
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x100, kOtherBase), f));
    EXPECT_EQ(f->name(), "d1");  // the first module's
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(text(0x120, kOtherBase), f));
    EXPECT_TRUE(module(0).containsAddress(text(0x120, kOtherBase)));

    checkAgainstTheWalk("two modules");
}

TEST_F(AddressIndex, AnswersFollowAReloadAndANewTrace) {
    checkAgainstTheWalk("before");
    // The second module at a base of its own: its entries are its own now.
    EXPECT_TRUE(memory.mapImage(spec.build(), 0x20000000));
    load(second, 0x20000000);
    const tgFunction* f = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x120, 0x20000000), f));
    EXPECT_EQ(f->name(), "f2");
    checkAgainstTheWalk("after the reload");

    // A new trace: the tables and the model start afresh.
    tables.initializeForNewTrace();
    program().initializeForNewTrace();
    load(first);
    checkAgainstTheWalk("next trace");
}

// A function that enters a compile unit's list directly (not through a
// lookup) changes the answer for its entry at once.
TEST_F(AddressIndex, AFunctionAddedToAListIsFound) {
    const tgFunction* f = nullptr;
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(text(0x160), f));
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x160), f));  // the placeholder starts there now
    tgLoadedCompileUnit& main = module(0).listOfLoadedCompileUnits().elementAt(1);
    tgFunction* added = nullptr;
    tables.locateOrAddFunction(tgFunction("late", 0x10), added);
    main.listOfLoadedFunctions().removeAll();
    main.listOfLoadedFunctions().add(tgLoadedFunction(*added, text(0x160), module(0)));
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x160), f));
    EXPECT_EQ(f->name(), "late");
    EXPECT_EQ(program().locateOrAddFunctionIdAtAddress(text(0x160)), f->traceFileId());
}

}  // namespace
}  // namespace loaded
