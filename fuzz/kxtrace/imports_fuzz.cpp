// Arbitrary bytes as an image whose import table kxtrace reads: held in
// memory under a name, read through the platform's files as kxtrace reads
// a program or DLL.  Every name read must be a name: not empty, without
// NUL, at most 256 characters.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input_file.hpp"
#include "kxtrace.hpp"
#include "platform/read_only_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = fuzzsupport::heldFileName("imports.exe");
    const fuzzsupport::MemoryInputFile input(name, {data, size});
    const std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(name);
    if (!file) std::abort();
    if (const auto names = kxtrace::importedDlls(*file))
        for (const std::string& dll : *names)
            if (dll.empty() || dll.size() > 256 || dll.find('\0') != std::string::npos) std::abort();
    return 0;
}
