// The abstract frame classes: product, dispatcher, condition, time stamp,
// parser and demangler.
#include "cul_assert.hpp"
#include "mirlib/cul_demangler.hpp"
#include "mirlib/cul_parser.hpp"
#include "mirlib/cul_product.hpp"
#include "mirlib/cul_time_date_stamp.hpp"

CUL_Dispatcher::~CUL_Dispatcher() = default;

// A base dispatcher offers no SIGCHLD handling, queueing or flushing. Each of these four calls
// names its operation and aborts the program through cul_assertion_failed, so only a dispatcher
// that overrides them may be asked for them.
void CUL_Dispatcher::deregister_for_SIGCHLD(CUL_UXA3_SIGCHLD_Handler&) {
    CUL_NOT_SUPPORTED("Deregister for SIGCHLD not supported by dispatcher");
}

void CUL_Dispatcher::flush_queue() { CUL_NOT_SUPPORTED("Flush queue not supported by dispatcher"); }

void CUL_Dispatcher::queue_event(CUL_Event&) { CUL_NOT_SUPPORTED("Queue event not supported by dispatcher"); }

void CUL_Dispatcher::register_for_SIGCHLD(CUL_UXA3_SIGCHLD_Handler&) {
    CUL_NOT_SUPPORTED("Register for SIGCHLD not supported by dispatcher");
}

CUL_Condition::~CUL_Condition() = default;

// No file system is attached at construction.
CUL_Product::CUL_Product(CUL_Dispatcher& dispatcher) : _dispatcher(dispatcher), _file_system(nullptr) {}

CUL_Product::~CUL_Product() = default;

// The base product reports no signal information: id is set to 0 and the result is null, so
// callers check the pointer before use.
const Signal_Info* CUL_Product::signal_info(unsigned& id) {
    id = 0;
    return nullptr;
}

CUL_Time_Date_Stamp::~CUL_Time_Date_Stamp() = default;

CUL_Demangler::~CUL_Demangler() = default;

CUL_Parser::~CUL_Parser() = default;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Splits off the first word, and only space and tab count as blanks. "  go  to  x " appends "go"
// to first and "to  x" to rest, keeping the inner blanks. Both outputs are appended to, not
// cleared, and all-blank text appends nothing.
void CUL_Simple_Parser::parse(std::string& first, std::string& rest, const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t wordStart = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    first.append(text, wordStart, i - wordStart);
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t end = text.size();
    while (end > i && isBlank(text[end - 1])) --end;
    rest.append(text, i, end - i);
}

// Words are taken from the end backwards, so the list gets them in reverse: "a b c" appends "c",
// "b", "a". Each is a new heap string that the caller must delete.
void CUL_Simple_Parser::parse(List<std::string*>& words, const std::string& text) {
    size_t end = text.size();
    while (true) {
        while (end > 0 && isBlank(text[end - 1])) --end;
        if (end == 0) break;
        size_t start = end;
        while (start > 0 && !isBlank(text[start - 1])) --start;
        words.append(new std::string(text, start, end - start));
        end = start;
    }
}
