// Shared fixture of the reader tests: a folder for image files, a module
// reader, and an empty file cache after every test (Windows keeps parked
// files locked).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mirlib/nt_file_system.hpp"
#include "mirlib/nt_module.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "testsupport/image_builder.hpp"

// An image of two code sections (".text" of 4 KiB, "CODE2") around a data section.
inline testsupport::ImageBuilder codeAndData() {
    using testsupport::Bytes;
    testsupport::ImageBuilder ib;
    ib.addSection(".text", testsupport::kText, Bytes(0x1000, 0x90));
    ib.addSection(".data", testsupport::kData, Bytes(0x100, 0));
    ib.addSection("CODE2", testsupport::kText, Bytes(0x100, 0x90));
    return ib;
}

class RdrTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::current_path() / "rdr_files" / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        modules.clear();
        RDR_Module::empty_file_cache();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string path(const std::string& file) const { return (dir / file).string(); }
    std::string write(const std::string& file, const testsupport::Bytes& bytes) const {
        testsupport::writeFile(path(file), bytes);
        return path(file);
    }
    // A module over the file (owned by the fixture).
    RDR_Module& module(const std::string& file_path) {
        modules.emplace_back(reader.qualified_module(file_path, nullptr));
        return *modules.back();
    }
    // The PE reader of an image written as file; null when not recognised.
    PE_Executable_Module_Reader* pe(const testsupport::Bytes& bytes, const std::string& file = "image.exe") {
        return dynamic_cast<PE_Executable_Module_Reader*>(module(write(file, bytes)).executable_module_reader());
    }

    std::filesystem::path dir;
    NT_File_System file_system;
    NT_Module_Reader reader{"", file_system};
    std::vector<std::unique_ptr<RDR_Module>> modules;
};

// A unit whose link symbols the test gives.
class SymbolUnit : public RDR_Compiled_Unit {
public:
    SymbolUnit(RDR_Executable_Module_Reader& emr, std::vector<RDR_Link_Symbol> symbols)
        : RDR_Compiled_Unit(emr, nullptr), _symbols(std::move(symbols)) {
        for (const RDR_Link_Symbol& s : _symbols) _list.append(&s);
    }
    std::string& base_name(std::string& out) const override { return out = _name; }
    const std::string& base_name() const override { return _name; }
    std::string& name(std::string& out) const override { return out = _name; }
    const std::string& name() const override { return _name; }
    bool has_debug_information() const override { return true; }
    RDR_Object_Module_Reader* object_module_reader() const override { return nullptr; }
    using RDR_Compiled_Unit::link_symbols;
    const List<const RDR_Link_Symbol*>& link_symbols() const override { return _list; }
    const List<const RDR_Subsection*>& subsections() const override { return _subsections; }

private:
    std::string _name = "u.obj";
    std::vector<RDR_Link_Symbol> _symbols;
    List<const RDR_Link_Symbol*> _list;
    List<const RDR_Subsection*> _subsections;
};

// The three forms of an object-module reader's find_base_offset (by section,
// by section id, by 16-bit segment number) for one address: the section with
// that id and the offset in it, status 0; id 0: none, 0 and status 1.
template <class Reader>
void expect_base_offset(const Reader& r, const RDR_Executable_Module_Reader& emr, uint32_t address, uint32_t id,
                        uint32_t offset) {
    SCOPED_TRACE(address);
    int status = id ? 0 : 1;
    const RDR_Section* section = emr.sections()[0];
    uint32_t got = 99, got_id = 99;
    uint16_t segment = 99;
    EXPECT_EQ(r.find_base_offset(address, section, got), status);
    EXPECT_EQ(section, id ? emr.get_section(id) : nullptr);
    EXPECT_EQ(got, offset);
    got = 99;
    EXPECT_EQ(r.find_base_offset(address, got_id, got), status);
    EXPECT_EQ(got_id, id);
    EXPECT_EQ(got, offset);
    got = 99;
    EXPECT_EQ(r.find_base_offset(address, segment, got), status);
    EXPECT_EQ(segment, id);
    EXPECT_EQ(got, offset);
}
