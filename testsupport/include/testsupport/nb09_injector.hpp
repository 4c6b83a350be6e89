// What the tests read of the cross toolchain's images through kxnb09
// (kxnb09/pe_image.hpp, kxnb09/traceable.hpp): sections, COFF symbols, whole
// files.  The sample images themselves are made traceable by the kxnb09
// tool at build time.
#pragma once

#include "kxnb09/pe_image.hpp"
#include "kxnb09/traceable.hpp"
#include "testsupport/image_builder.hpp"

namespace testsupport {

using kxnb09::PeImageFacts;
using kxnb09::readPeImageFacts;
using kxnb09::readWholeFile;

}  // namespace testsupport
