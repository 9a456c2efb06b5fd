#pragma once

namespace tarvik {

// Keeps the process's memory out of core dumps: host passwords, passphrases
// and the API key live in it while the app runs (password managers do the
// same). Sets the core size limit to zero and, except in sanitizer builds
// (whose leak checker must trace the process), marks the process not
// dumpable, which also keeps other processes of the same user from reading
// its memory through ptrace or /proc. Returns false when a step failed.
bool disableCoreDumps();

} // namespace tarvik
