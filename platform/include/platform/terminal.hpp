// Whether standard error goes to a terminal (a console window on Windows),
// where a line that rewrites itself can show how far a long piece of work
// has come.  Redirected to a file or a pipe, it does not.
#pragma once

namespace platform {

bool standardErrorIsTerminal();

// Makes standard output write the bytes given to it as they are.  The C
// runtime of Windows writes it in text mode, each "\n" as "\r\n" (a CSV
// row's "\r\n" as "\r\r\n"); the file tools call this first, so that their
// output is the same on every system.  Nothing to do elsewhere.
void rawStandardOutput();

}  // namespace platform
