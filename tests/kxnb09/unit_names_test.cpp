// Compile units named whole whatever the length of their source's name: a
// program linked from sources of 13 to 40 characters before ".c" (built by
// tests/kxnb09/CMakeLists.txt from their own folder, under their bare names)
// and made traceable by the kxnb09 tool, read back as the trace generator
// reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rdr_fixture.hpp"

namespace {

std::string program(const std::string& name) { return std::string(KX_KXNB09_PROGRAMS) + "/" + name; }

class UnitNames : public RdrTest {};

}  // namespace

TEST_F(UnitNames, EveryLengthComesThroughWhole) {
    auto* emr = dynamic_cast<PE_Executable_Module_Reader*>(module(program("unitnames.exe")).executable_module_reader());
    ASSERT_NE(emr, nullptr);
    std::vector<std::string> names;
    const auto& units = emr->debug_compiled_units();
    for (unsigned i = 0; i < units.num_items(); ++i) names.push_back(units[i]->name());
    const std::string stem = "compress_engine_with_a_name_of_forty_chars";
    // 15 to 18 characters with ".c" came out cut to 14; 19 on go to the
    // COFF string table.
    for (size_t length : {13, 14, 15, 16, 17, 18, 19, 22, 40}) {
        const std::string expected = stem.substr(0, length) + ".obj";
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "plain.obj"), names.end());
    EXPECT_EQ(names.size(), 11u);  // the nine, plain.obj and tghooki.obj
}
