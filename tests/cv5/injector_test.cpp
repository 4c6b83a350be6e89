// kxnb09 on a real program of the cross toolchain: two objects whose
// functions call the hook at their entry and a small hook object.  The tool
// made cvtarget_cv.exe at build time; the library describes the same image
// from the line table kept then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "host_tools.hpp"
#include "rdr/irdr/omr/cv5/cv5omr.hpp"
#include "rdr_fixture.hpp"
#include "testsupport/nb09_injector.hpp"

using namespace testsupport;

namespace {

std::string program(const std::string& name) {
#ifdef KX_CV5_PROGRAMS
    return std::string(KX_CV5_PROGRAMS) + "/" + name;
#else
    return "";
#endif
}

kxnb09::Options sampleOptions() {
    kxnb09::Options o;
    Bytes lines = readWholeFile(program("cvtarget.lines"));
    o.decodedLineText.assign(lines.begin(), lines.end());
    return o;
}

const kxnb09::Unit* unitNamed(const kxnb09::Description& d, const std::string& name) {
    for (const auto& u : d.units)
        if (u.name == name) return &u;
    return nullptr;
}

// The lines of a unit as "line@offset": as the reader reads them, and as
// the description wrote them (line 0 gives none).
std::vector<std::string> linesRead(CV5_Object_Module_Reader& r) {
    std::vector<std::string> lines;
    const auto& sl = r.source_lines();
    for (unsigned i = 0; i < sl.num_items(); ++i)
        lines.push_back(std::to_string(sl[i]->_file_location._line_number) + "@" +
                        std::to_string(sl[i]->_relative_location._section_offset));
    return lines;
}
std::vector<std::string> linesDescribed(const kxnb09::Unit& u) {
    std::vector<std::string> lines;
    for (const auto& f : u.files)
        for (const auto& blk : f.blocks)
            for (const auto& pair : blk.lines)
                if (pair.second) lines.push_back(std::to_string(pair.second) + "@" + std::to_string(pair.first));
    return lines;
}

class Cv5Injector : public RdrTest {
protected:
    void SetUp() override {
        RdrTest::SetUp();
        if (program("cvtarget.exe").empty()) GTEST_SKIP() << "no cross toolchain at build time";
        image = readWholeFile(program("cvtarget.exe"));
        facts = readPeImageFacts(image);
    }
    // Address of a COFF symbol (image base included).
    uint32_t coffAddress(const std::string& name) const {
        for (const auto& s : facts.symbols)
            if (s.name == name && s.section > 0) return facts.address(static_cast<uint16_t>(s.section), s.value);
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
    uint32_t address(uint16_t segment, uint32_t offset) const { return facts.address(segment, offset); }
    Bytes image;
    PeImageFacts facts;
};

}  // namespace

TEST_F(Cv5Injector, UnitsProceduresAndPublicsDescribeTheRealCode) {
    kxnb09::Description d;
    Bytes injected = kxnb09::makeTraceable(image, sampleOptions(), &d);
    // The tool wrote the same image at build time, and a second run changes nothing.
    EXPECT_TRUE(injected == readWholeFile(program("cvtarget_cv.exe")));
    EXPECT_TRUE(kxnb09::makeTraceable(injected, sampleOptions()) == injected);

    std::vector<std::string> unitNames;
    for (const auto& u : d.units) unitNames.push_back(u.name);
    EXPECT_EQ(unitNames, (std::vector<std::string>{"cvtarget_a.obj", "cvtarget_b.obj", "tghooki.obj"}));
    const kxnb09::Unit* a = unitNamed(d, "cvtarget_a.obj");
    const kxnb09::Unit* b = unitNamed(d, "cvtarget_b.obj");
    const kxnb09::Unit* hooks = unitNamed(d, "tghooki.obj");
    ASSERT_TRUE(a && b && hooks);
    EXPECT_EQ(a->sources, std::vector<std::string>{"cvtarget_a.c"});
    EXPECT_EQ(hooks->sources, std::vector<std::string>{"cvhook.c"});
    auto names = [](const kxnb09::Unit& u) {
        std::vector<std::string> n;
        for (const auto& p : u.procedures) n.push_back(p.coffName + "=" + p.name);
        return n;
    };
    EXPECT_EQ(names(*a), (std::vector<std::string>{"_alpha=alpha"}));  // helper is inlined
    EXPECT_EQ(names(*b), (std::vector<std::string>{"_beta=beta", "_main=main"}));
    EXPECT_EQ(hooks->files.size(), 0u);  // the hook routines have no lines
    EXPECT_FALSE(a->files.empty());

    // Every hooked function begins with a call of the hook (E8 rel32).
    uint32_t hook = coffAddress("__ProfileHook32");
    for (const kxnb09::Unit* u : {a, b}) {
        for (const auto& p : u->procedures) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(address(p.segment, p.offset), coffAddress(p.coffName));
            EXPECT_TRUE(p.external);
            const auto& s = facts.sections.at(p.segment - 1u);
            size_t at = s.rawPointer + p.offset;
            ASSERT_LE(at + 5, injected.size());
            EXPECT_EQ(injected[at], 0xE8);
            EXPECT_EQ(address(p.segment, p.offset) + 5 + peek32(injected, at + 1), hook);
        }
    }
    // The publics: the hook and its data words, where the COFF table has them.
    std::map<std::string, uint32_t> publics;
    for (const auto& p : d.publics) publics[p.name] = address(p.segment, p.offset);
    for (const char* name : {"__ProfileHook32", "__ProfileVersionId32", "__ProfileHookData32", "_alpha", "_main"}) {
        ASSERT_TRUE(publics.count(name)) << name;
        EXPECT_EQ(publics[name], coffAddress(name)) << name;
    }
    // The hook unit's segments cover the hook object's code and data.
    bool code = false, data = false;
    for (const auto& s : hooks->segments) {
        uint32_t lo = address(s.segment, s.offset);
        code |= hook >= lo && hook < lo + s.size;
        uint32_t v = coffAddress("__ProfileVersionId32");
        data |= v >= lo && v < lo + s.size;
    }
    EXPECT_TRUE(code && data);

    // The PE reader finds the units and the global subsections in the copy.
    PE_Executable_Module_Reader* emr = pe(injected, "cvtarget.exe");
    ASSERT_NE(emr, nullptr);
    const auto& units = emr->debug_compiled_units();
    ASSERT_EQ(units.num_items(), 3u);
    for (unsigned i = 0; i < units.num_items(); ++i) {
        auto* pu = dynamic_cast<const PE_Compiled_Unit*>(units[i]);
        ASSERT_NE(pu, nullptr);
        EXPECT_EQ(units[i]->name(), unitNames[i]);
        EXPECT_NE(pu->symbol_section(), nullptr);
        EXPECT_EQ(pu->lineno_section() != nullptr, units[i]->name() != "tghooki.obj");
        EXPECT_EQ(pu->subsections().num_items(), d.units[i].segments.size());
    }
    ASSERT_NE(emr->get_cv_global_info(), nullptr);
    EXPECT_NE(emr->get_cv_global_info()->global_publics(), nullptr);
    EXPECT_NE(emr->get_cv_global_info()->global_symbols(), nullptr);
    EXPECT_NE(emr->get_cv_global_info()->global_types(), nullptr);
}

// The CodeView reader reads back what the tool wrote: each unit's functions
// where the COFF table has them, its lines, and the hook publics named as
// the trace generator looks for them.
TEST_F(Cv5Injector, ReadBackThroughTheReader) {
    kxnb09::Description d = kxnb09::describeImage(image, sampleOptions());
    PE_Executable_Module_Reader* emr = pe(readWholeFile(program("cvtarget_cv.exe")), "readback.exe");
    ASSERT_NE(emr, nullptr);
    const auto& units = emr->debug_compiled_units();
    ASSERT_EQ(units.num_items(), 3u);
    for (unsigned u = 0; u < units.num_items(); ++u) {
        SCOPED_TRACE(units[u]->name());
        const kxnb09::Unit* described = unitNamed(d, units[u]->name());
        ASSERT_NE(described, nullptr);
        auto* r = dynamic_cast<CV5_Object_Module_Reader*>(units[u]->object_module_reader());
        ASSERT_NE(r, nullptr);
        const List<const RDR_Link_Symbol*>& functions = units[u]->function_entries();
        ASSERT_EQ(functions.num_items(), described->procedures.size());
        for (unsigned i = 0; i < functions.num_items(); ++i) {
            const RDR_Link_Symbol* f = functions[i];
            ASSERT_NE(f->_section, nullptr);
            EXPECT_EQ(f->_base_name, described->procedures[i].name);
            EXPECT_EQ(facts.imageBase + f->_section->_offset + f->_offset,
                      coffAddress(described->procedures[i].coffName));
            EXPECT_EQ(f->_size, described->procedures[i].length);
        }
        EXPECT_EQ(linesRead(*r), linesDescribed(*described));
        if (units[u]->name() == "cvtarget_a.obj") {
            ASSERT_GE(r->source_files().num_items(), 1u);
            std::string file = r->source_files()[0]->_file_name;
            std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(file, "cvtarget_a.c");
        }
    }
    // The hook unit's publics read back as the generator's hook symbols.
    const auto& links = units[2]->link_symbols();
    std::map<std::string, uint32_t> hooks;
    for (unsigned i = 0; i < links.num_items(); ++i)
        hooks[links[i]->_base_name] = facts.imageBase + links[i]->_section->_offset + links[i]->_offset;
    ASSERT_TRUE(hooks.count("_ProfileHook32") && hooks.count("_ProfileVersionId32"));
    EXPECT_EQ(hooks["_ProfileHook32"], coffAddress("__ProfileHook32"));
    EXPECT_EQ(hooks["_ProfileVersionId32"], coffAddress("__ProfileVersionId32"));
}

// A file with more line rows in one segment than a line block counts gets
// several blocks, every row read back; rows of lines above 65,535, which no
// block holds, are left out with a warning that names the file and counts
// them.
TEST_F(Cv5Injector, LinesBeyondWhatABlockHolds) {
    kxnb09::Options o = sampleOptions();
    auto row = [](const std::string& file, uint32_t line, uint32_t address) {
        std::ostringstream text;
        text << file << "  " << line << "  0x" << std::hex << address << "\n";
        return text.str();
    };
    const uint32_t alpha = coffAddress("_alpha"), beta = coffAddress("_beta");
    for (uint32_t i = 0; i < 70000; ++i) o.decodedLineText += row("cvtarget_a.c", 1 + i % 100, alpha + i % 2);
    o.decodedLineText +=
        row("cvtarget_a.c", 65536, alpha) + row("cvtarget_a.c", 70000, alpha + 1) + row("cvtarget_b.c", 100000, beta);
    kxnb09::Description d;
    const Bytes injected = kxnb09::makeTraceable(image, o, &d);
    EXPECT_EQ(d.warnings,
              (std::vector<std::string>{"the line table of cvtarget_a.c has 2 rows for lines above 65535, which the "
                                        "debug information cannot hold: they are left out",
                                        "the line table of cvtarget_b.c has 1 row for lines above 65535, which the "
                                        "debug information cannot hold: they are left out"}));
    const kxnb09::Unit* a = unitNamed(d, "cvtarget_a.obj");
    ASSERT_NE(a, nullptr);
    const std::vector<std::string> described = linesDescribed(*a);
    EXPECT_GT(described.size(), 70000u);
    PE_Executable_Module_Reader* emr = pe(injected, "manylines.exe");
    ASSERT_NE(emr, nullptr);
    const auto& units = emr->debug_compiled_units();
    ASSERT_GE(units.num_items(), 1u);
    ASSERT_EQ(units[0]->name(), "cvtarget_a.obj");
    auto* r = dynamic_cast<CV5_Object_Module_Reader*>(units[0]->object_module_reader());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(linesRead(*r), described);
}

// What the library refuses, each with the link or compile option that mends it.
TEST_F(Cv5Injector, ImagesRefused) {
    struct Case {
        const char* what;
        Bytes image;
        std::string lines;
        kxnb09::Problem problem;
        const char* advice;
    } cases[] = {
        {"no build id", readWholeFile(program("cvtarget_noid.exe")), sampleOptions().decodedLineText,
         kxnb09::Problem::NoDebugEntry, "-Wl,--build-id"},
        {"no line table", image, "", kxnb09::Problem::NoLineInformation, "compiled without -g"},
        {"not an image", Bytes(100, 0), "", kxnb09::Problem::NotPe32, "not a PE32 image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxnb09::Options o;
        o.decodedLineText = c.lines;
        try {
            kxnb09::makeTraceable(c.image, o);
            ADD_FAILURE() << "accepted";
        } catch (const kxnb09::ImageError& e) {
            EXPECT_EQ(e.problem(), c.problem);
            EXPECT_NE(std::string(e.what()).find(c.advice), std::string::npos) << e.what();
        }
    }
}

#ifndef _WIN32
// The host's own tools agree: addr2line's lines at every written line
// offset, and winedump's reading of the tool's image.
TEST_F(Cv5Injector, HostToolsAgree) {
    if (!haveTool("i686-w64-mingw32-addr2line") || !haveTool("winedump")) GTEST_SKIP() << "host tools missing";
    kxnb09::Description d = kxnb09::describeImage(image, sampleOptions());
    for (const auto& u : d.units) {
        for (const auto& f : u.files)
            for (const auto& blk : f.blocks)
                for (const auto& pair : blk.lines) {
                    std::ostringstream cmd;
                    cmd << "i686-w64-mingw32-addr2line -e '" << program("cvtarget.exe") << "' 0x" << std::hex
                        << address(blk.segment, pair.first);
                    std::string out = runTool(cmd.str());
                    std::string expected = f.name + ":" + std::to_string(pair.second);
                    EXPECT_NE(out.find(expected), std::string::npos)
                        << cmd.str() << " -> " << out << " want " << expected;
                }
    }
    std::string dump = runTool("winedump dump -j debug '" + program("cvtarget_cv.exe") + "' 2>&1");
    for (const char* expected : {"cvtarget_a.obj", "tghooki.obj", "alpha", "beta", "__ProfileHook32", "cvtarget_a.c"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected;
}
#endif
