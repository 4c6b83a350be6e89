// Whether standard error goes to a terminal (a console window on Windows),
// where a line that rewrites itself can show how far a long piece of work
// has come.  Redirected to a file or a pipe, it does not.
#pragma once

namespace platform {

bool standardErrorIsTerminal();

}  // namespace platform
