// The end of a tool's run.
#include "toolrun.hpp"

#include <new>
#include <ostream>

#include "choices.hpp"
#include "platform/exception.hpp"

namespace kxtools {

// Runs the tool's body and turns each way it can fail into output and a status: help gives the
// usage and 0. Each other caught failure writes to err and falls through to 1; bad_alloc is caught
// before std::exception, which it derives from.
int runTool(const std::function<int()>& body, const std::string& usage, std::ostream& out, std::ostream& err) {
    try {
        return body();
    } catch (const HelpWanted&) {
        out << usage;
        return 0;
    } catch (const UsageError& e) {
        if (*e.what() != '\0') err << e.what() << "\n";
        err << usage;
    } catch (const IException& e) {
        err << "ERROR: " << e.text(0) << "\n";
    } catch (const std::bad_alloc&) {
        err << "ERROR: out of memory\n";
    } catch (const std::exception& e) {
        err << "ERROR: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace kxtools
