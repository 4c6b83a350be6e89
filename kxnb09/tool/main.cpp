// kxnb09: makes a PE32 image of the i686 mingw-w64 toolchain traceable by
// writing NB09 CodeView debug information that describes its code into it
// (kxnb09/traceable.hpp; the user page is docs/kxnb09.md).
//
//   kxnb09 [-o OUT] [--objdump PROGRAM] [--unhooked] [-q] IMAGE
//
// The new image is written beside its target, to a part file that a signal
// removes, and renamed over it once it is complete, so that a failure never
// leaves half an image.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "kxhookflags.h"
#include "kxnb09/traceable.hpp"
#include "objdump.hpp"
#include "platform/part_files.hpp"
#include "platform/paths.hpp"

namespace {

// Printed alone to standard error after a parse failure, and ahead of kHelp to standard output for
// -h.
const char kUsage[] = "usage: kxnb09 [-o OUT] [--objdump PROGRAM] [--unhooked] [-q] IMAGE\n";

// The two KX_HOOK_*_TEXT macros are pasted in by string literal concatenation, so the flags shown
// are those this program was built with.
const char kHelp[] =
    "Makes IMAGE, a program or DLL linked by the i686 mingw-w64 toolchain, traceable: writes NB09\n"
    "CodeView debug information that describes its code (units, functions, lines, the hook routines)\n"
    "into it.  Run it after the link.  The code to trace must be compiled with\n"
    "  " KX_HOOK_FLAGS_TEXT
    "\n"
    "and the image linked with the hook routines (lib/libkxhooks.a of the package) and\n"
    "  " KX_HOOK_LINK_FLAGS_TEXT
    "\n"
    "keeping its symbol table (no -s, no strip).  The package's compiler wrappers kxcc and kxc++,\n"
    "and kestrix_traceable() in CMake, do all of it and run kxnb09 after the link.\n"
    "\n"
    "  -o OUT             write the traceable image to OUT and leave IMAGE as it is\n"
    "                     (without -o IMAGE itself is replaced once the new image is complete)\n"
    "  --objdump PROGRAM  the toolchain's objdump, which reads the line table (default:\n"
    "                     $KXNB09_OBJDUMP, else i686-w64-mingw32-objdump on PATH or beside\n"
    "                     i686-w64-mingw32-gcc)\n"
    "  --unhooked         IMAGE is made without hooks on purpose: every object with line\n"
    "                     information gets a unit, and no hooks are asked for\n"
    "  -q, --quiet        print nothing but errors and warnings\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit status: 0 done; 1 IMAGE cannot be made traceable (the message says why and what to\n"
    "change); 2 wrong arguments.\n";

struct Arguments {
    // Output empty means the image is replaced in place; objdump empty leaves the choice to
    // findObjdump.
    std::string image, output, objdump;
    bool unhooked = false, quiet = false, help = false;
};

// False when the arguments cannot be used; a later -o or --objdump overrides an earlier one, and
// -h succeeds even with no image named.
bool parse(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        // A trailing -o or --objdump with nothing after it fails this test and is reported by the
        // last branch as needing a value.
        if ((w == "-o" || w == "--objdump") && i + 1 < argc) {
            (w == "-o" ? a.output : a.objdump) = argv[++i];
        } else if (w == "--unhooked") {
            a.unhooked = true;
        } else if (w == "-q" || w == "--quiet") {
            a.quiet = true;
        } else if (w == "-h" || w == "--help") {
            a.help = true;
        } else if (!w.empty() && w[0] != '-' && a.image.empty()) {
            a.image = w;
        } else {
            const bool valueMissing = w == "-o" || w == "--objdump";
            std::fprintf(stderr, "kxnb09: %s\n",
                         (valueMissing ? w + " needs a value" : "unknown argument " + w).c_str());
            return false;
        }
    }
    if (a.image.empty() && !a.help) std::fprintf(stderr, "kxnb09: no image named\n");
    // -h with an unknown argument still fails, because that branch returns first.
    return a.help || !a.image.empty();
}

// Writes the bytes beside `target`, to its part file "TARGET.kxnb09-part"
// (which a SIGINT, SIGTERM or SIGHUP removes: platform/part_files.hpp), and
// renames them over it.
void writeReplacing(const std::string& target, const kxnb09::Bytes& bytes, const std::string& modeFrom) {
    const std::string part = platform::partFileName(target, "kxnb09");
    // errno is read before the part file is removed, since the removal may change it.
    auto fail = [&](const std::string& what) {
        const std::string why = std::strerror(errno);
        platform::pathServices().remove(part);
        platform::forgetPartFile(part);
        throw kxnb09::ImageError(kxnb09::Problem::FileAccess, "cannot " + what + " " + target + ": " + why);
    };
    std::FILE* out = platform::createPartFile(part, false);
    if (!out)
        throw kxnb09::ImageError(kxnb09::Problem::FileAccess, "cannot write " + target + ": " + std::strerror(errno));
    // The file is closed even when the write fell short, so the handle never leaks before the part
    // file is removed.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) fail("write");
    struct stat st {};
    // The permission bits of the input image are copied, so a -o output runs like its source; if
    // stat fails the part file keeps the mode it was made with.
    if (stat(modeFrom.c_str(), &st) == 0) chmod(part.c_str(), st.st_mode & 07777);
    // Held from here to the end of the function, across the replace and the forgetting that
    // follows.
    const platform::PartFileCommitHold hold;
    if (!platform::pathServices().replace(part, target)) fail("replace");
    // After the rename the part name names nothing, so it is dropped from the files a signal would
    // remove.
    platform::forgetPartFile(part);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    // Exit 2 with the usage on standard error; the reason was already printed by parse.
    if (!parse(argc, argv, a)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (a.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    // The image is always read from IMAGE; only where the result is written depends on -o.
    const std::string target = a.output.empty() ? a.image : a.output;
    try {
        const kxnb09::Bytes image = kxnb09::readWholeFile(a.image);
        // What the image lacks, before the line table is read.
        kxnb09::checkImage(image, a.unhooked);
        kxnb09::Options options;
        options.unhooked = a.unhooked;
        // findObjdump and decodedLineTable throw ToolError when objdump cannot be found, run or
        // read the image, which lands in the catch below with exit 1.
        options.decodedLineText = kxnb09::decodedLineTable(kxnb09::findObjdump(a.objdump), a.image);
        kxnb09::Description d;
        const kxnb09::Bytes traceable = kxnb09::makeTraceable(image, options, &d);
        // Warnings are printed only after the image is written, so a failed write reports its
        // error alone.
        writeReplacing(target, traceable, a.image);
        for (const std::string& warning : d.warnings)
            std::fprintf(stderr, "kxnb09: %s: warning: %s\n", a.image.c_str(), warning.c_str());
        // -q hides only this summary, one line per unit; warnings and errors still go to standard
        // error.
        if (!a.quiet) {
            for (const kxnb09::Unit& u : d.units)
                std::printf("%s: %zu procedures, %zu segments, %zu source files\n", u.name.c_str(), u.procedures.size(),
                            u.segments.size(), u.files.size());
        }
        return 0;
    } catch (const std::exception& e) {
        // Every failure after parsing is reported as one line naming the input image, whichever
        // file was the target.
        std::fprintf(stderr, "kxnb09: %s: %s\n", a.image.c_str(), e.what());
        return 1;
    }
}
