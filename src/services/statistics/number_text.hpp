#pragma once
// Numbers written into the texts and keys of statistics answers.
#include <string>

namespace tolvane::statistics {

// Shortest decimal text that reads back as the same double, without exponent and
// without a trailing ".0": 7 -> "7", 2.5 -> "2.5", 1.05 -> "1.05".
std::string plain_number(double d);
// Rounded to `decimals` places, an exact half going to the even neighbour: 2.5 -> "2".
std::string fixed_number(double d, int decimals);

}  // namespace tolvane::statistics
