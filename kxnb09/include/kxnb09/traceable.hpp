// Makes a PE32 image of the cross toolchain traceable: NB09 CodeView debug
// information that describes its real code, written into a copy of it.
//
// Everything comes from the image itself and its line table:
//   - the COFF symbol table (the linker keeps it unless the image is
//     stripped): each object linked in starts with a .file symbol (its
//     source name, "sample.c"), and its section symbols give the object's
//     contributions to the image's sections (code and data);
//   - the CodeView entry of the debug directory (-Wl,--build-id), which is
//     pointed at the new data appended to the copy;
//   - the text of `objdump --wide --dwarf=decodedline IMAGE` (objects
//     compiled with -g): the line table.
//
// Units:
//   - "tghooki.obj", the name under which the trace generator finds the hook
//     routines: every object that defines a symbol of the hook routines
//     (`_ProfileHook32` and the other `_Profile...` names, PERF, PerfStart,
//     PerfStop) or of their portable core (`tgHook...`); no lines;
//   - one unit for every other object with a function whose entry calls the
//     hook routines (the code compiled with -pg -mfentry
//     -mfentry-name=__ProfileHook32), named after its source with ".obj"
//     ("sample.c" -> "sample.obj"), with its lines, in link order before the
//     hook unit.  Objects that call no hook (the C runtime's) get no unit.
// With `unhooked` (an image made without hooks on purpose) every object with
// line information gets a unit, and nothing is said about missing hooks.
//
// Procedures: the function symbols in a unit's code, each as long as the
// distance to the next symbol (bounded by its contribution), named as a C++
// developer reads them (kxnb09/names.hpp).  Publics ("09" global publics):
// every external symbol in a unit, with the underscore of the COFF name
// ("__ProfileHook32", "_leaf", "_geo::Grid::step()"; the readers strip one).
// Global data symbols for the units' external data.  Global types: one
// procedure type that every procedure uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxnb09/cv_writer.hpp"
#include "kxnb09/diagnosis.hpp"
#include "kxnb09/pe_image.hpp"

namespace kxnb09 {

struct Options {
    std::string decodedLineText;  // objdump --wide --dwarf=decodedline IMAGE, empty for none
    bool unhooked = false;        // an image without hooks on purpose
};

// What the description found in the image and wrote for it.
struct Procedure {
    std::string coffName;  // "__ZN3geo4Grid4stepEv"
    std::string name;      // as written: "geo::Grid::step()"
    uint16_t segment = 0;
    uint32_t offset = 0, length = 0;
    bool external = false;
};
struct Unit {
    std::string name;                  // "sample.obj", "tghooki.obj"
    std::vector<std::string> sources;  // the .file names of its objects
    std::vector<Segment> segments;
    std::vector<Procedure> procedures;
    std::vector<CvSourceFile> files;  // its lines
};
struct Description {
    std::vector<Unit> units;
    std::vector<CvPublic> publics;
    Bytes block;                        // the NB09 debug block that describes it
    std::vector<std::string> warnings;  // what the block could not hold (lines above 65,535)
};

// The first reason why the image cannot be described, in the order a user
// needs them: not a PE32 image, then diagnose's; as an ImageError.
// The line table is not needed for these.
void checkImage(const Bytes& image, bool unhooked);

// Describes the image's code as NB09 data; an ImageError says what is
// missing (checkImage's reasons, then lines).  A line block longer than
// the 65,535 rows that one block counts is written as several; rows of
// lines above 65,535, which no block holds, are left out with a warning.
Description describeImage(const Bytes& image, const Options& options);

// describeImage and injectDebugData in one.
Bytes makeTraceable(const Bytes& image, const Options& options, Description* description = nullptr);

// The rows of a line table in objdump's decoded form.
struct LineRow {
    std::string file;  // as objdump names it (without its folder)
    uint32_t line = 0, address = 0;
};
std::vector<LineRow> readDecodedLines(const std::string& text);

}  // namespace kxnb09
