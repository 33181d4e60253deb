#pragma once
// The three ways numbers are written into Ostrich's files: the exponent form of the input
// file (shortest round-trip mantissa, "1.5e2"), the cost form of the cost file (twelve
// digits after the point, "5.000000000000e-1") and plain decimal ("0.2", "1").
#include <string>

namespace tolvane::ostrich {

std::string exponent_form(double value);
std::string cost_form(double value);
std::string plain_decimal(double value);

}  // namespace tolvane::ostrich
