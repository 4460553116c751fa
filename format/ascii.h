// Letter case for the command lines and console keys of both programs.
// ASCII only, whatever the locale: the switches and answers are ASCII and a
// locale must not change how a command line reads.
#pragma once

namespace vorn {

constexpr int UpperCase(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace vorn
