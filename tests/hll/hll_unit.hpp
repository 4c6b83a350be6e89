// An HLL unit on a built image for the reader tests: one code section (id 1),
// one data section (id 2) and the debug data (id 3), the unit "u.obj" over
// [0, 0x100) of the code
// (or the subsections given), its subsections of debug data, and a reader
// made with the demanglers and the executable signature the test chooses.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/rdr_fixture.hpp"
#include "testsupport/hll_writer.hpp"

// Demangles the names it knows: "_x" reads "N::x" with the base name "x"
// (the table given adds others); any other name does not demangle.
class HllTestDemangler : public CUL_Demangler {
public:
    explicit HllTestDemangler(RDR_Language language = LANGUAGE_CPP, std::map<std::string, std::string> names = {})
        : _language(language), _names(std::move(names)) {}
    RDR_Language language() const override { return _language; }
    bool is_dominant_language() const override { return true; }
    bool demangle_name(unsigned, const std::string& mangled, std::string& demangled, std::string& base) const override {
        auto it = _names.find(mangled);
        if (it != _names.end()) {
            demangled = it->second;
        } else if (mangled.size() > 1 && mangled[0] == '_') {
            demangled = "N::" + mangled.substr(1);
        } else {
            return false;
        }
        base = demangled.substr(demangled.rfind(':') + 1);
        return true;
    }

private:
    RDR_Language _language;
    std::map<std::string, std::string> _names;
};

struct HllUnitData {
    testsupport::Bytes symbols, types, lines, publics;
    std::vector<testsupport::NbSegment> segments = {{1, 0, 0x100}};
};

class HllUnitTest : public RdrTest {
protected:
    // The reader of the unit (null when the image has none).
    HLL_Object_Module_Reader* reader(unsigned level, const HllUnitData& d,
                                     const List<const CUL_Demangler*>* demanglers = nullptr,
                                     unsigned short exe_signature = 0) {
        using namespace testsupport;
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x100, 0x90));
        ib.addSection(".data", kData, Bytes(0x100, 0));
        NbDebugData nb;
        nb.version = "04";
        nb.subsections = {{kSstModule, 1, sstModuleNB04("u.obj", d.segments, 0x4C48, 0, static_cast<uint8_t>(level))}};
        if (!d.symbols.empty()) nb.subsections.push_back({kSstSymbols, 1, d.symbols});
        if (!d.types.empty()) nb.subsections.push_back({kSstHllTypes, 1, d.types});
        if (!d.lines.empty()) nb.subsections.push_back({kSstHllLines, 1, d.lines});
        // A unit of level 2 has a reader only for its publics: one that names no section.
        nb.subsections.push_back({kSstPublic, 1, d.publics.empty() ? hll::public32(level, 0, 0, "") : d.publics});
        ib.addDebugBlock(nb.build());
        Scoped_OMR_Reader_Factory with(
            OMR_Format::HLL, [&](const OMR_Reader_Arguments& a) -> RDR_Object_Module_Reader* {
                return new HLL_Object_Module_Reader(
                    a.module, const_cast<PE_Compiled_Unit&>(a.unit), a.version, a.symbols, a.types, a.lines, a.publics,
                    const_cast<RDR_Compiled_Unit*>(a.companion), demanglers, exe_signature);
            });
        emr = pe(ib.build().bytes, "u" + std::to_string(++_images) + ".exe");
        if (!emr || emr->debug_compiled_units().is_empty()) return nullptr;
        unit = emr->debug_compiled_units()[0];
        return dynamic_cast<HLL_Object_Module_Reader*>(unit->object_module_reader());
    }
    static const SYMBOL_ENTRY* entry(const RDR_Symbol* s) {
        return s ? static_cast<const SYMBOL_ENTRY*>(s->symbol_entry()) : nullptr;
    }
    static const TYPE_ENTRY* type(const HLL_Object_Module_Reader* omr, unsigned long index) {
        const RDR_Debug_Type* t = omr->type_entry(index);
        return t ? static_cast<const TYPE_ENTRY*>(t->type_entry()) : nullptr;
    }

    PE_Executable_Module_Reader* emr = nullptr;
    const RDR_Compiled_Unit* unit = nullptr;

private:
    int _images = 0;
};
