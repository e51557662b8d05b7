#include "tools/common/valuecheck.h"

#include <cstdlib>

bool ParseDecimal(const std::string& text, long long min, long long max, long long& value)
{
    // Eighteen digits fit a long long; more is out of every range here.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long number = std::atoll(text.c_str());
    if (number < min || number > max)
        return false;
    value = number;
    return true;
}
