// The Vorn program: banner, usage, command and switches, the file list,
// and the loop that compresses each file into an archive or restores every
// member of each archive, with the program's messages and exit status.
#pragma once

namespace vorn {

// Runs the program on its arguments (argv[0] is the program name). Every
// message goes to standard output. Returns 0 for a completed run and -1
// for every failure; the message has been printed by then.
int RunVorn(int argc, const char* const* argv);

}  // namespace vorn
