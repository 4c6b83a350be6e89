// The CodeView writer of kxnb09 (kxnb09/cv_writer.hpp) for the tests, with
// the NB09 debug data as the image builder's NbDebugData, which a test may
// change (counts, offsets, cut directories) before it builds the bytes.
#pragma once

#include <string>
#include <vector>

#include "kxnb09/cv_writer.hpp"
#include "testsupport/cv_types.hpp"
#include "testsupport/image_builder.hpp"

namespace testsupport {

using kxnb09::putLpName;
using kxnb09::putNumeric;

using kxnb09::kCvBlock32;
using kxnb09::kCvBpRel32;
using kxnb09::kCvConstant;
using kxnb09::kCvEnd;
using kxnb09::kCvGData32;
using kxnb09::kCvGProc32;
using kxnb09::kCvLData32;
using kxnb09::kCvLProc32;
using kxnb09::kCvPub32;
using kxnb09::kCvPub32Old;
using kxnb09::kCvRegister;
using kxnb09::kCvSSearch;
using kxnb09::kCvThunk32;
using kxnb09::kCvUdt;

using kxnb09::cvGlobalPublics;
using kxnb09::cvGlobalSection;
using kxnb09::CvLineBlock;
using kxnb09::CvProc;
using kxnb09::CvPublic;
using kxnb09::CvSourceFile;
using kxnb09::cvSourceModule;
using kxnb09::CvSymbols;
using kxnb09::CvTypes;
using kxnb09::cvUnitPublics;

using kxnb09::cvArgList;
using kxnb09::cvProcedure;
using kxnb09::kLfArgList;
using kxnb09::kLfProcedure;

using kxnb09::Nb09Globals;
using kxnb09::Nb09Unit;

// Module records first, then each unit's subsections, then the globals.
NbDebugData nb09DebugData(const std::vector<Nb09Unit>& units, const Nb09Globals& globals,
                          const std::string& version = "09");
// The debug block as it stands in a file: the data, then the trailing
// signature and the block's size.
Bytes nb09Block(const NbDebugData& data);

}  // namespace testsupport
