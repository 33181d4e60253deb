#pragma once
// Where this build's checkout lies, for a program run from its build folder (the resources
// and test data it reads there). Defined in a file the build generates, so that no other
// file names the checkout's folder in its compile: such a file misses the compiler cache in
// every clone of another folder.
namespace tolvane::source_paths {

// The checkout's folder, without a trailing slash.
const char* checkout();
// Its resources folder.
const char* resources();

}  // namespace tolvane::source_paths
