// The CodeView writer of kxnb09 (kxnb09/cv_writer.hpp) for the tests, with
// the symbol records that kxnb09 itself never writes, and the NB09 debug
// data as the image builder's NbDebugData, which a test may change (counts,
// offsets, cut directories) before it builds the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kxnb09/cv_writer.hpp"
#include "testsupport/cv_types.hpp"
#include "testsupport/image_builder.hpp"

namespace testsupport {

using kxnb09::putLpName;

using kxnb09::kCvEnd;
using kxnb09::kCvGData32;
using kxnb09::kCvGProc32;
using kxnb09::kCvLData32;
using kxnb09::kCvLProc32;
using kxnb09::kCvPub32;
using kxnb09::kCvPub32Old;
// The symbol record types that kxnb09 never writes.
constexpr uint16_t kCvSSearch = 0x0005, kCvThunk32 = 0x0206, kCvBlock32 = 0x0207, kCvRegister = 0x1001,
                   kCvConstant = 0x1002, kCvUdt = 0x1003, kCvBpRel32 = 0x1006;

using kxnb09::cvGlobalPublics;
using kxnb09::cvGlobalSection;
using kxnb09::CvLineBlock;
using kxnb09::CvProc;
using kxnb09::CvPublic;
using kxnb09::CvSourceFile;
using kxnb09::cvSourceModule;
using kxnb09::CvTypes;

using kxnb09::cvArgList;
using kxnb09::cvProcedure;
using kxnb09::kLfArgList;
using kxnb09::kLfProcedure;

using kxnb09::Nb09Globals;
using kxnb09::Nb09Unit;

// kxnb09's symbol records and these: S_SSEARCH, whose symoff is filled
// with the offset of the first procedure written after it; the scopes
// S_BLOCK32 and S_THUNK32, closed by end() and back-patched as procedures
// are (pParent, pEnd); S_UDT, S_BPREL32, S_REGISTER and S_CONSTANT.
class CvSymbols : public kxnb09::CvSymbols {
public:
    using kxnb09::CvSymbols::CvSymbols;

    size_t ssearch(uint16_t segment);
    // kxnb09's procedure, which also fills the symoff of an S_SSEARCH before
    // it that has none yet (kxnb09's own proc(), through a reference to the
    // base, knows no S_SSEARCH).
    size_t proc(const CvProc& proc);
    size_t block(const std::string& name, uint32_t offset, uint16_t segment, uint32_t length);
    size_t thunk(const std::string& name, uint32_t offset, uint16_t segment, uint16_t length);
    size_t udt(uint32_t type, const std::string& name);
    size_t bpRel(int32_t offset, uint32_t type, const std::string& name);
    size_t reg(uint32_t type, uint16_t reg, const std::string& name);
    size_t constant(uint32_t type, uint32_t value, const std::string& name);

private:
    std::optional<size_t> _ssearch;
};

// A unit's public subsection of version "00" debug data.
Bytes cvUnitPublics(const std::vector<CvPublic>& publics);

// Module records first, then each unit's subsections, then the globals.
NbDebugData nb09DebugData(const std::vector<Nb09Unit>& units, const Nb09Globals& globals,
                          const std::string& version = "09");
// The debug block as it stands in a file: the data, then the trailing
// signature and the block's size.
Bytes nb09Block(const NbDebugData& data);

}  // namespace testsupport
