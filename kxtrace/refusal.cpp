/*
 * Turns facts about a program into kxtrace's refusal texts and exit statuses, and reads the image
 * file to learn its hooks. refuseImage judges the file's headers before anything starts. After
 * loading, whyNotTraceable explains why no module can be traced and hands the hook cases to
 * hooksNotTraceable. hooksOfImage reads the whole file and passes its bytes to kxnb09's examiner,
 * turning any failure into no facts.
 */
#include "refusal.hpp"

#include <cstdio>
#include <memory>

#include "platform/read_only_file.hpp"
#include "tgverid.hpp"

namespace kxtrace {

namespace {

constexpr uint16_t kMachineX8664 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;

// 0x8664 gives '0x8664: x86-64', and a machine without a name gives only its four hex digits; the
// 8-byte buffer holds '0x', four digits and the terminator.
std::string machineText(uint16_t machine) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(machine));
    const char* name = machine == kMachineX8664 ? ": x86-64" : machine == kMachineArm64 ? ": ARM64" : "";
    return number + std::string(name);
}

// The whole file, read through the platform's read-only files; nothing
// when it does not open, cannot be measured or reads short.
std::optional<kxnb09::Bytes> readImage(const std::string& name) {
    const std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(name);
    uint64_t length = 0;
    // A file longer than 0xFFFFFFFF bytes is refused, since the read takes a 32-bit size.
    if (!file || !file->length(length) || length > 0xFFFFFFFFu) return std::nullopt;
    kxnb09::Bytes bytes(static_cast<size_t>(length));
    const auto size = static_cast<uint32_t>(length);
    // An empty file skips the read and yields empty bytes.
    if (size > 0 && !file->read(0, bytes.data(), size).complete(size)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Refusal> refuseImage(const std::string& program, const ImageFacts& image) {
    switch (image.kind) {
        case ImageKind::kProgram: return std::nullopt;
        case ImageKind::kNotFound: return Refusal{kStatusNotFound, "the program " + program + " was not found."};
        case ImageKind::kNotAnImage: return Refusal{kStatusCannotTrace, program + " is not a Windows program."};
        case ImageKind::kNot32Bit:
            return Refusal{kStatusCannotTrace, program + " is not a 32-bit Windows program (its machine is " +
                                                   machineText(image.machine) +
                                                   "); kxtrace traces 32-bit programs only."};
        case ImageKind::kLibrary:
            return Refusal{kStatusCannotTrace, program + " is a DLL, not a program: trace a program that loads it."};
    }
    // Reached only for a kind outside the cases above: a refusal with the default status and no
    // text.
    return Refusal{};
}

std::string whyNotTraceable(const LoadedFacts& facts) {
    // The facts are weighed in the order of LoadedFacts, so hook routines of another version
    // outweigh everything else.
    if (!facts.otherHookVersion.empty())
        return "its hook routines are version " + facts.otherHookVersion + "; this trace generator needs version " +
               tgVersionId::kCurrentVersionId.asString() +
               ". Link it again with the hook routines kxhooks of this version.";
    // With debug information, the image has its symbol table and debug entry.
    if (facts.hookRoutines || facts.debugInformation)
        return hooksNotTraceable(kxnb09::HookFacts{
            .symbolTable = true, .hookRoutines = facts.hookRoutines, .hookCalls = false, .debugEntry = true});
    // Only when neither hook routines nor debug information were found do the image's own facts
    // decide.
    return hooksNotTraceable(facts.imageHooks);
}

std::string hooksNotTraceable(const std::optional<kxnb09::HookFacts>& hooks) {
    // No facts, or facts in which kxnb09 finds no problem, both give the text about missing debug
    // information.
    const std::optional<kxnb09::ImageError> problem = hooks ? kxnb09::diagnose(*hooks, false) : std::nullopt;
    if (!problem)
        return "it has no debug information that the trace generator reads (CodeView NB09). Run kxnb09 on the "
               "linked image to add it.";
    // Only a stripped image or one without a debug entry gets the extra step of running kxnb09
    // after the link; any other problem ends with kxnb09's own sentence and a full stop.
    const bool linkAgain =
        problem->problem() == kxnb09::Problem::Stripped || problem->problem() == kxnb09::Problem::NoDebugEntry;
    return problem->what() +
           std::string(linkAgain ? "; then run kxnb09 on the linked image to give it the debug information that "
                                   "the trace generator reads (CodeView NB09)."
                                 : ".");
}

std::optional<kxnb09::HookFacts> hooksOfImage(const std::string& program, const ImageFacts& image) {
    // Without a symbol table, default facts are returned and the file is not read.
    if (!image.symbolTable) return kxnb09::HookFacts();
    const std::optional<kxnb09::Bytes> bytes = readImage(program);
    if (!bytes) return std::nullopt;
    // Any standard exception from the examiner is treated as unreadable bytes and gives no facts.
    try {
        return kxnb09::examineHooks(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kxtrace
