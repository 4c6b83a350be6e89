// Gives a PE32 image made by the cross toolchain NB09 CodeView debug
// information that describes its real code, so that the readers and the
// trace generator can be tested on programs that really run.
//
// The image must be linked with -Wl,--build-id: that leaves a standard
// debug directory with one CodeView (type 2) entry, which the injector
// points at NB09 data appended to a copy of the image.  Everything the
// description needs is read from inputs that exist at run time (Windows
// test runs have no host tools):
//   - the image itself: section table and COFF symbol table;
//   - the linker map (-Wl,-Map=FILE): which object contributed which code
//     and data bytes;
//   - optionally the text of `objdump --dwarf=decodedline IMAGE` made at
//     build time (objects compiled with -g): the line table.
//
// Units: each unit is named (e.g. "tghooki.obj") and formed from one or
// more objects of the map (matched by file name without folder); its
// segments are those objects' contributions to code and data sections.
// Procedures: function symbols of the COFF table inside the unit's code,
// each as long as the distance to the next symbol (bounded by its
// contribution), named without their one leading underscore.  Lines: the
// line table's rows inside the unit's code, grouped by source file; without
// a line table one line per procedure (line = its number within the unit).
// Publics ("09" global publics): every external COFF symbol inside a unit's
// contributions, named as it stands ("__ProfileHook32"; the readers strip
// one underscore).  Global data symbols (S_GDATA32) for the unit's external
// data symbols.  Global types: one procedure type that every procedure uses.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/image_builder.hpp"
#include "testsupport/nb09_writer.hpp"

namespace testsupport {

// A failure of the injector: the text says what is wrong with which input.
class InjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InjectUnit {
    std::string name;                  // the unit's module name
    std::vector<std::string> objects;  // object file names as the map names them (folder ignored)
    bool symbols = true;               // write the unit's symbols (procedures)
    bool lines = true;                 // write the unit's source module
};

struct InjectOptions {
    std::string mapText;           // the linker map
    std::string decodedLineText;   // objdump --dwarf=decodedline output, empty for none
    std::vector<InjectUnit> units;  // empty: one unit per object with code, named as the object
};

// What the injector found in the image and wrote for it (for tests and
// for the command line's report).
struct InjectedProcedure {
    std::string name;  // COFF name
    uint16_t segment = 0;
    uint32_t offset = 0, length = 0;
    bool external = false;
};
struct InjectedUnit {
    std::string name;
    std::vector<NbSegment> segments;
    std::vector<InjectedProcedure> procedures;
    std::vector<CvSourceFile> files;
};
struct InjectDescription {
    std::vector<InjectedUnit> units;
    std::vector<CvPublic> publics;
    NbDebugData data;  // the NB09 data that describes it
};

// The sections and COFF symbols of a PE32 image, as far as the injector uses them.
struct PeImageFacts {
    uint32_t imageBase = 0;
    struct Section {
        std::string name;
        uint32_t rva = 0, virtualSize = 0, rawPointer = 0, rawSize = 0;
    };
    std::vector<Section> sections;
    struct Symbol {
        std::string name;
        int16_t section = 0;  // 1-based, 0 and below: none
        uint32_t value = 0;   // offset in the section
        uint16_t type = 0;
        uint8_t storageClass = 0;
        bool isFunction() const { return (type & 0x30) == 0x20; }
    };
    std::vector<Symbol> symbols;
    uint32_t debugEntryOffset = 0;  // file offset of the CodeView debug directory entry, 0 none
};

// Reads the facts; throws InjectError for anything that is no PE32 image.
PeImageFacts readPeImageFacts(const Bytes& image);

// Describes the image's code as NB09 data.
InjectDescription describeImage(const Bytes& image, const InjectOptions& options);

// A copy of the image whose CodeView debug entry points at `debugData`
// appended to it.  Throws InjectError for an image without such an entry.
Bytes injectDebugData(const Bytes& image, const Bytes& debugData);

// describeImage and injectDebugData in one.
Bytes injectNb09(const Bytes& image, const InjectOptions& options, InjectDescription* description = nullptr);

// Reads a whole file (InjectError when it cannot be read).
Bytes readWholeFile(const std::string& path);

}  // namespace testsupport
