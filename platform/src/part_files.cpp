// The part file of an output, under the run's own name.
#include "platform/part_files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace platform {

std::FILE* createPartFileFor(const std::string& name, const std::string& tool, bool text, std::string& partName) {
    partName = partFileName(name, tool);
    for (int tried = 1;; ++tried) {
        std::FILE* file = createPartFile(partName, text);
        if (file || tried == kPartFileNameTries) return file;
        // Only a file in the way is passed by: a folder of that name, or a
        // failure of the folder itself, is the output's failure.
        const uint32_t error = lastSystemError();
        if (!pathServices().isFile(partName)) {
            setLastSystemError(error);
            return nullptr;
        }
        partName = otherPartFileName(name, tool);
    }
}

}  // namespace platform
