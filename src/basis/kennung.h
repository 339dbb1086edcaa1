// Random identifiers for calls and elicitations.
#pragma once

#include <string>

namespace tavik::basis {

// 16 bytes from a cryptographic source written as 32 lowercase hexadecimal digits.
// Aborts the process if the system cannot give random bytes, since every identifier must be
// unpredictable.
std::string aufrufkennung();

}  // namespace tavik::basis
