// Images with NB09/NB11 data of the NB09 writer for the CodeView reader
// tests: .text (id 1), .data (id 2) and .text2 (id 3), the debug data in a
// CodeView debug directory entry; the units and their readers.
#pragma once

#include <string>

#include "rdr/irdr/omr/cv5/cv5omr.hpp"
#include "rdr_fixture.hpp"
#include "testsupport/nb09_writer.hpp"

class Cv5ImageTest : public RdrTest {
protected:
    PE_Executable_Module_Reader* image(const testsupport::NbDebugData& data, const std::string& file = "cv.exe") {
        using namespace testsupport;
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x200, 0x90));
        ib.addSection(".data", kData, Bytes(0x100, 0));
        ib.addSection(".text2", kText, Bytes(0x40, 0x90));
        ib.addDebugDirectory({ImageDebugEntry(2, nb09Block(data))});
        return pe(ib.build().bytes, file);
    }
    const RDR_Compiled_Unit* unit(PE_Executable_Module_Reader* emr, const std::string& name) {
        const auto& units = emr->debug_compiled_units();
        for (unsigned i = 0; i < units.num_items(); ++i)
            if (units[i]->name() == name) return units[i];
        ADD_FAILURE() << "no unit " << name;
        return nullptr;
    }
    CV5_Object_Module_Reader* reader(const RDR_Compiled_Unit* u) {
        return u ? dynamic_cast<CV5_Object_Module_Reader*>(u->object_module_reader()) : nullptr;
    }
};
